// The C++ interface: std::string_view semantics for find and rfind (and the
// same ignoring case), ranges over every occurrence, errors as exceptions,
// move-only ownership, and texts beyond what one C call covers.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "naive_search.h"
#include "pages.h"
#include "tarnik.hpp"

namespace {

// The alphabet must hold at least one character: with none, k - 1 wraps round to the largest
// size_t and the index runs past the string. The caller's generator advances with each draw, so
// reordering calls changes every later input.
std::string Random(std::mt19937& rng, const char* alphabet, std::size_t n) {
  std::string s(n, ' ');
  const std::size_t k = std::char_traits<char>::length(alphabet);
  for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, k - 1)(rng)];
  return s;
}

// Brute force ignoring case, with string_view's conventions for pos.
std::size_t FoldedFind(std::string_view text, std::string_view p, std::size_t pos) {
  // Testing at <= text.size() first keeps the subtraction from wrapping when pos lies past the
  // end. An empty p still matches at text.size(), but nowhere beyond it.
  for (std::size_t at = pos; at <= text.size() && text.size() - at >= p.size(); ++at) {
    if (naive::MatchesAt(text, at, p, true)) return at;
  }
  return std::string_view::npos;
}
std::size_t FoldedRFind(std::string_view text, std::string_view p, std::size_t pos) {
  // Without this return, the subtraction below would wrap for a pattern longer than the text.
  if (p.size() > text.size()) return std::string_view::npos;
  // The index starts one too high and drops before each test, so that an unsigned counter still
  // reaches 0. With 5 bytes of text, a pattern of 2 and pos npos, it starts at 4 and tests 3, 2,
  // 1, 0.
  for (std::size_t at = std::min(pos, text.size() - p.size()) + 1; at-- > 0;) {
    if (naive::MatchesAt(text, at, p, true)) return at;
  }
  return std::string_view::npos;
}

TEST(CppApi, FindAndRFindAsStringView) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = Random(rng, "abAB", std::uniform_int_distribution<std::size_t>(0, 60)(rng));
    const std::string needle = Random(rng, "abA", std::uniform_int_distribution<std::size_t>(0, 4)(rng));
    // Up to two past the end, where find must miss even for an empty needle while rfind falls back
    // to the last alignment.
    const std::size_t pos = std::uniform_int_distribution<std::size_t>(0, text.size() + 2)(rng);
    const tarnik::pattern p(needle);
    const std::string_view t(text);
    SCOPED_TRACE("text '" + text + "' needle '" + needle + "' pos " + std::to_string(pos));
    EXPECT_EQ(p.find(t, pos), t.find(needle, pos));
    EXPECT_EQ(p.rfind(t, pos), t.rfind(needle, pos));
    EXPECT_EQ(p.find(t), t.find(needle));
    EXPECT_EQ(p.rfind(t), t.rfind(needle));
    EXPECT_EQ(p.find_ic(t, pos), FoldedFind(t, needle, pos));
    EXPECT_EQ(p.rfind_ic(t, pos), FoldedRFind(t, needle, pos));
  }
}

TEST(CppApi, RangesWalkEveryOccurrenceBothWays) {
  const std::string text = "abababab ABAB";
  const tarnik::pattern p("abab");
  std::vector<std::size_t> forward, backward, folded;
  for (std::size_t at : p.all(text)) forward.push_back(at);
  for (std::size_t at : p.all_reverse(text)) backward.push_back(at);
  for (std::size_t at : p.all(text, tarnik::case_mode::ignore)) folded.push_back(at);
  // Occurrences may overlap: each step moves on by one position, not by the pattern's length. The
  // capitals start at 9, after the space at 8, and only the search ignoring case adds them.
  EXPECT_EQ(forward, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(backward, (std::vector<std::size_t>{4, 2, 0}));
  EXPECT_EQ(folded, (std::vector<std::size_t>{0, 2, 4, 9}));
  const tarnik::pattern empty("");
  std::size_t n = 0;
  for (std::size_t at : empty.all("abc")) EXPECT_EQ(at, n++);
  EXPECT_EQ(n, 4u) << "the empty pattern is at every position, the end included";
}

TEST(CppApi, ErrorsAreExceptions) {
  EXPECT_THROW(tarnik::pattern(std::string(257, 'x')), std::length_error);
  // The explicit length keeps the zero byte in the string; from the bare literal it would end
  // after the a.
  EXPECT_THROW(tarnik::pattern(std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_NO_THROW(tarnik::pattern(std::string(256, 'x')));
  std::vector<tarnik::pattern> live;
  try {
    // Only an exception ends this loop. Every pattern stays alive in the vector, so no handle is
    // released for reuse while it counts.
    for (;;) live.emplace_back("x");
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(live.size(), 65535u) << "exhaustion is reported as bad_alloc";
}

TEST(CppApi, MoveOnlyOwnership) {
  tarnik::pattern a("needle");
  const HFIND h = a.handle();
  tarnik::pattern b(std::move(a));
  EXPECT_EQ(b.handle(), h);
  EXPECT_EQ(a.handle(), 0);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  tarnik::pattern c("other");
  // The target already owns a pattern here, so finding "needle" shows that the assignment replaced
  // "other".
  c = std::move(b);
  EXPECT_EQ(c.find("a needle"), 2u);
  static_assert(!std::is_copy_constructible_v<tarnik::pattern>);
}

TEST(CppApi, TextsBeyondOneCall) {
  // A sparse mapping a little over 2^31 bytes: occurrences straddle the
  // first window's end and lie at the very end; none is lost or doubled.
  const std::size_t size = (std::size_t{1} << 31) + (1 << 20);
  char* base = pages::Map(size);
  if (base == nullptr && sizeof(void*) == 4) GTEST_SKIP() << "no room for 2 GiB in this 32-bit process";
  ASSERT_NE(base, nullptr);
  const std::string needle = "straddle";
  // One call takes an int32_t length, so it covers offsets up to INT32_MAX - 1. Starting at
  // INT32_MAX - 3, the needle has 3 bytes inside that reach and 5 beyond it.
  const std::size_t across = static_cast<std::size_t>(INT32_MAX) - 3;
  const std::size_t last = size - needle.size();
  needle.copy(base + across, needle.size());
  needle.copy(base + last, needle.size());
  const std::string_view text(base, size);
  const tarnik::pattern p(needle);
  EXPECT_EQ(p.find(text), across);
  EXPECT_EQ(p.find(text, across + 1), last);
  EXPECT_EQ(p.rfind(text), last);
  // The position bounds where a match may start, so last - 1 excludes the final occurrence
  // although its bytes overlap that position.
  EXPECT_EQ(p.rfind_ic(text, last - 1), across);
  std::vector<std::size_t> forward, backward;
  for (std::size_t at : p.all(text)) forward.push_back(at);
  for (std::size_t at : p.all_reverse(text)) backward.push_back(at);
  EXPECT_EQ(forward, (std::vector<std::size_t>{across, last}));
  EXPECT_EQ(backward, (std::vector<std::size_t>{last, across}));
  // The checks since the mapping succeeded are EXPECTs, which carry on after a failure, so a
  // mismatch still gets here and releases the mapping.
  pages::Unmap(base, size);
}

}  // namespace
