// The example host's walk over buffers larger than one search may cover,
// shrunk to small windows so that occurrences straddle window edges.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "naive_search.h"
#include "windowed_search.h"

namespace {

using Offsets = std::vector<std::uint64_t>;

// Non-overlapping occurrences, greedy from the start or from the end.
Offsets NaiveWalk(const std::string& text, const std::string& pattern, bool ic, bool fromEnd) {
  // Offsets are stored in the order found, rising from the start and falling from the end. The two
  // walks can differ: "aa" in "aaa" gives 0 forward but 1 backward.
  Offsets found;
  if (!fromEnd) {
    // Adding on the left avoids an unsigned subtraction that would wrap when the text is shorter
    // than the pattern. The pattern must not be empty, or a match would not advance the walk.
    for (std::size_t at = 0; at + pattern.size() <= text.size();) {
      if (naive::MatchesAt(text, at, pattern, ic)) {
        found.push_back(at);
        at += pattern.size();
      } else {
        ++at;
      }
    }
  } else {
    // Here end is one past the candidate's last byte, and the condition keeps end - pattern.size()
    // from going below zero.
    for (std::size_t end = text.size(); end >= pattern.size();) {
      if (naive::MatchesAt(text, end - pattern.size(), pattern, ic)) {
        found.push_back(end - pattern.size());
        end -= pattern.size();
      } else {
        --end;
      }
    }
  }
  return found;
}

TEST(WindowedSearch, SmallWindowsMissNothingAndRepeatNothing) {
  // The fixed seed makes the generator produce the same numbers on each run.
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text(std::uniform_int_distribution<>(0, 80)(rng), 'a');
    // So few letters make matches, overlaps and pairs differing only in case frequent.
    for (char& c : text) c = "abAB"[std::uniform_int_distribution<>(0, 3)(rng)];
    std::string pattern(std::uniform_int_distribution<>(1, 4)(rng), 'a');
    for (char& c : pattern) c = "abA"[std::uniform_int_distribution<>(0, 2)(rng)];
    // Never smaller than the pattern, since a narrower window could not hold an occurrence.
    const std::uint64_t window = std::uniform_int_distribution<std::uint64_t>(pattern.size(), 12)(rng);
    const bool ic = round % 2 == 1;
    const HFIND h = SetFindPattern(pattern.c_str());
    const tarnik_find::PreparedPattern pat{h, pattern.size(), ic};
    SCOPED_TRACE("text '" + text + "' pattern '" + pattern + "' window " + std::to_string(window));

    Offsets forward, backward;
    const auto forwardCount = tarnik_find::ForEachForward(
        pat, text.data(), text.size(), [&](std::uint64_t at) { forward.push_back(at); return true; }, window);
    const auto backwardCount = tarnik_find::ForEachBackward(
        pat, text.data(), text.size(), [&](std::uint64_t at) { backward.push_back(at); return true; }, window);
    // Comparing whole vectors catches a missed, repeated or misordered offset.
    EXPECT_EQ(forward, NaiveWalk(text, pattern, ic, false));
    EXPECT_EQ(backward, NaiveWalk(text, pattern, ic, true));
    EXPECT_EQ(forwardCount, forward.size());
    EXPECT_EQ(backwardCount, backward.size());
    FreeFindPattern(h);
  }
}

}  // namespace
