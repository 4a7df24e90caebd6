// Concurrent use: many threads searching with one handle while others
// prepare and free their own, and a free that races searches on its handle.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "each_isa.h"
#include "guarded_region.h"
#include "kernel.h"
#include "tarnik.h"

namespace {

// Runs body with locks ordered by the process-wide barrier (where this
// machine has it) and by per-lock fences.
template <class Body>
void ForEachLockOrdering(Body body) {
  for (bool barrier : {true, false}) {
    const bool used = kernel::UseProcessBarrierForTesting(barrier);
    SCOPED_TRACE(used ? "process-wide barrier" : "per-lock fences");
    if (barrier && !used) continue;  // no barrier here: the fences run below
    if (!used) {
      // Without the barrier (refused by the system, or under emulation)
      // every lock must take the fenced path, not the barrier's fast one.
      EXPECT_EQ(kernel::detail::FreeEntry(1), nullptr);
    }
    body();
  }
  kernel::UseProcessBarrierForTesting(true);
}

TEST(Threads, SharedHandleWhileOthersPrepareAndFree) {
  ForEachLockOrdering([] {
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
  });
}

TEST(Threads, FreeRacingSearchesNeverPullsTheRecordAway) {
  // A caller error, but a harmless one: each search either completes on the
  // record it locked (a short pattern's, on the copy of its bytes made when
  // it was prepared) or finds the handle dead. Under AddressSanitizer a
  // record released under a running search would be reported.
  ForEachLockOrdering([] {
  for (const std::string pattern : {"abcd", "abcdefghij"}) {
  SCOPED_TRACE(pattern);
  std::string text(256 * 1024, 'a');
  text.replace(text.size() - pattern.size(), pattern.size(), pattern);
  const auto slen = static_cast<std::int32_t>(text.size());
  const char* const occurrence = text.data() + slen - pattern.size();
  for (int round = 0; round < 50; ++round) {
    const HFIND h = SetFindPattern(pattern.c_str());
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 4; ++t) {
      searchers.emplace_back([&] {
        while (!go.load()) {
        }
        for (int k = 0; k < 20; ++k) {
          const char* hit = Find(h, text.data(), slen);
          if (hit != nullptr && hit != occurrence) ++wrong;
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
  });
}

// Every handle value live but one, which a stale search keeps using while
// the main thread prepares and frees it again and again, alternately as a
// short pattern and a long one. The stale search reads a page of 'a' that
// ends at an inaccessible page, so a record it reached half-built (its
// length not yet the pattern's) faults at once. Each search answers for
// one of the two patterns or finds nothing, and with one value free the
// preparation never reports the handle space full.
#if defined(__SANITIZE_THREAD__)
constexpr int kPreparations = 1000;  // ThreadSanitizer runs this some 30 times slower
#else
constexpr int kPreparations = 5000;
#endif

TEST(Threads, StaleSearchWhileItsValueIsPreparedAgain) {
  std::vector<HFIND> held;
  for (HFIND h; (h = SetFindPattern("filler")) != 0;) held.push_back(h);
  ASSERT_EQ(held.size(), kernel::kMaxLiveBlocks);
  const HFIND victim = held.back();
  held.pop_back();
  FreeFindPattern(victim);

  GuardedBuffer page(4096);
  const std::string as(page.capacity(), 'a');
  const char* const end = page.PlaceAgainstEnd(as) + as.size();
  ForEachIsa([&] {
    ForEachLockOrdering([&] {
      std::atomic<bool> stop{false};
      std::atomic<int> wrong{0};
      std::thread stale([&] {
        while (!stop.load(std::memory_order_relaxed)) {
          for (std::int32_t len = 1; len <= 300; ++len) {
            const char* s = end - len;
            const char* forward[] = {Find(victim, s, len), FindIC(victim, s, len)};
            const char* backward[] = {FindBackward(victim, end - 1, len), FindBackwardIC(victim, end - 1, len)};
            for (const char* hit : forward) wrong += hit != nullptr && hit != s;
            for (const char* hit : backward) wrong += hit != nullptr && hit != end - 1;
          }
        }
      });
      int refused = 0;
      for (int k = 0; k < kPreparations; ++k) {
        const HFIND h = SetFindPattern(k & 1 ? "a" : "aaaab");
        refused += h == 0;
        EXPECT_TRUE(h == 0 || h == victim);
        FreeFindPattern(h);
      }
      stop = true;
      stale.join();
      EXPECT_EQ(wrong.load(), 0);
      EXPECT_EQ(refused, 0) << "a value was free";
    });
  });
  for (HFIND h : held) FreeFindPattern(h);
}

TEST(Threads, MoreThreadsThanReaderRecords) {
  // 300 threads alive at once, each searching while holding its own lock:
  // those that find no reader record of their own lock through the shared
  // count, and every lock is undone.
  const char text[] = "xxneedlexx";
  const HFIND h = SetFindPattern("needle");
  std::atomic<int> arrived{0}, wrong{0};
  constexpr int kThreads = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      void* held = kernel::GlobalLock(h);
      ++arrived;
      while (arrived.load() < kThreads) std::this_thread::yield();
      if (held == nullptr || Find(h, text, 10) != text + 2) ++wrong;
      kernel::GlobalUnlock(h);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(kernel::GlobalLockCount(h), 0);
  FreeFindPattern(h);
  EXPECT_EQ(kernel::GlobalLock(h), nullptr);
}

}  // namespace
