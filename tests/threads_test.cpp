// Concurrent use: many threads searching with one handle while others
// prepare and free their own, and a free that races searches on its handle.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "tarnik.h"

namespace {

TEST(Threads, SharedHandleWhileOthersPrepareAndFree) {
  std::string text(64 * 1024, '.');
  text.replace(40000, 6, "needle");
  const auto slen = static_cast<std::int32_t>(text.size());
  const char* s = text.data();
  const HFIND shared = SetFindPattern("needle");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        if (Find(shared, s, slen) != s + 40000) ++wrong;
        if (FindBackwardIC(shared, s + slen - 1, slen) != s + 40000) ++wrong;
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "own" + std::to_string(t);
      const std::string mine = "..." + own + "...";
      for (int k = 0; k < 2000; ++k) {
        const HFIND h = SetFindPattern(own.c_str());
        if (h == 0 || Find(h, mine.data(), static_cast<std::int32_t>(mine.size())) != mine.data() + 3) {
          ++wrong;
        }
        FreeFindPattern(h);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(kernel::GlobalLockCount(shared), 0);
  FreeFindPattern(shared);
}

TEST(Threads, FreeRacingSearchesNeverPullsTheRecordAway) {
  // A caller error, but a harmless one: each search either completes on the
  // record it locked or finds the handle dead. Under AddressSanitizer a
  // record released under a running search would be reported.
  std::string text(256 * 1024, 'a');
  text.replace(text.size() - 4, 4, "abcd");
  const auto slen = static_cast<std::int32_t>(text.size());
  for (int round = 0; round < 50; ++round) {
    const HFIND h = SetFindPattern("abcd");
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 4; ++t) {
      searchers.emplace_back([&] {
        while (!go.load()) {
        }
        for (int k = 0; k < 20; ++k) {
          const char* hit = Find(h, text.data(), slen);
          if (hit != nullptr && hit != text.data() + slen - 4) ++wrong;
        }
      });
    }
    go = true;
    FreeFindPattern(h);
    for (std::thread& thread : searchers) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kernel::GlobalLock(h), nullptr);
  }
}

}  // namespace
