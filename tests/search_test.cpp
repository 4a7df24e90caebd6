// The four searches on hand-picked cases, each run twice: with the region
// inside a larger text (bytes outside it must be ignored) and with the region
// alone flush against inaccessible pages (bytes outside it must not be read).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guarded_region.h"
#include "kernels.h"
#include "kernel.h"
#include "tarnik.h"

namespace {

using SearchFn = LPSTR(TARNIK_API*)(HFIND, const char*, std::int32_t);

// Decides which end of the region a search is handed: its first byte going forward, its last byte
// going backward.
enum class Direction { kForward, kBackward };

// Pairs an entry point with its direction, so the tests can loop over the searches and still pass
// the right starting pointer.
struct Search {
  const char* name;
  SearchFn fn;
  Direction direction;
};

const Search kFind{"Find", Find, Direction::kForward};
const Search kFindIC{"FindIC", FindIC, Direction::kForward};
const Search kFindBackward{"FindBackward", FindBackward, Direction::kBackward};
const Search kFindBackwardIC{"FindBackwardIC", FindBackwardIC, Direction::kBackward};
const Search kAllSearches[] = {kFind, kFindIC, kFindBackward, kFindBackwardIC};

// Cannot be mistaken for a hit, because offsets of hits start at 0.
constexpr long kNone = -1;

// Runs `search` over the `length` bytes at `region` and returns the offset of
// the result from `region`, or kNone.
long OffsetFound(const Search& search, HFIND h, const char* region, std::int32_t length) {
  // Going backward, s is the region's last byte, not one past it: a region of 9 bytes is passed as
  // region + 8.
  const char* s = search.direction == Direction::kForward ? region : region + length - 1;
  const char* hit = search.fn(h, s, length);
  // Checked after hits and misses alike, so an early return that skips the unlock shows up here.
  EXPECT_EQ(kernel::GlobalLockCount(h), 0) << "the search left the record locked";
  return hit == nullptr ? kNone : static_cast<long>(hit - region);
}

// One row of the table. The expected offset counts from the region, not from text: with start 1,
// an expected 1 means the hit lies at text offset 2.
struct SearchCase {
  const char* name;
  Search search;
  std::string pattern;
  std::string text;
  std::size_t start;   // the region within text
  std::size_t length;
  long expected;       // offset from the region's first byte, or kNone
};

std::vector<SearchCase> Cases() {
  // The explicit length is needed, since construction from the bare literal would stop at the zero
  // byte and keep only "x". The four bytes are x, 0, a, b, which puts "ab" at offset 2.
  const std::string zeroInside("x\0ab", 4);
  // Many rows are near misses. "the end" cut to 6 bytes ends in "en", and started one byte in it
  // begins with "he", so neither region holds its pattern although the whole text does. In
  // "caaaaacabb" the later c at 6 is followed by "ab", so the backward search must go on down to
  // 0.
  return {
      {"world in hello world", kFind, "world", "hello world", 0, 11, 6},
      {"leftmost of overlapping", kFind, "abab", "abababab", 0, 8, 0},
      {"region one byte in", kFind, "abab", "abababab", 1, 7, 1},
      {"occurrence ending at the last byte", kFind, "end", "the end", 0, 7, 4},
      {"occurrence one byte past the region", kFind, "end", "the end", 0, 6, kNone},
      {"text equal to pattern", kFind, "same", "same", 0, 4, 0},
      {"exact search keeps case", kFind, "Hello", "hello", 0, 5, kNone},
      {"zero bytes are ordinary", kFind, "ab", zeroInside, 0, 4, 2},
      {"region shorter than pattern", kFind, "abc", "abc", 0, 2, kNone},
      {"empty region", kFind, "a", "a", 0, 0, kNone},
      {"IC lower text", kFindIC, "Hello", "say hello", 0, 9, 4},
      {"IC upper text", kFindIC, "Hello", "HELLO", 0, 5, 0},
      {"IC mixed text", kFindIC, "Hello", "hElLo", 0, 5, 0},
      {"IC leaves 0xE9 and 0xC9 apart", kFindIC, "\xE9", "\xC9", 0, 1, kNone},
      {"IC high byte matches itself", kFindIC, "a\xE9", "xA\xE9", 0, 3, 1},
      {"IC only folds letters", kFindIC, "[", "{", 0, 1, kNone},
      {"hello in xxhelloxx", kFindBackward, "hello", "xxhelloxx", 0, 9, 2},
      {"last of two", kFindBackward, "hello", "hello hello", 0, 11, 6},
      {"highest of overlapping", kFindBackward, "abab", "abababab", 0, 8, 4},
      {"occurrence ending at s", kFindBackward, "end", "the end!", 0, 7, 4},
      {"occurrence past s", kFindBackward, "end", "the end", 0, 6, kNone},
      {"occurrence at the region's first byte", kFindBackward, "the", "the end", 0, 7, 0},
      {"first byte just outside", kFindBackward, "the", "the end", 1, 6, kNone},
      {"caa in caaaaacabb", kFindBackward, "caa", "caaaaacabb", 0, 10, 0},
      {"backward keeps case", kFindBackward, "Hello", "hello", 0, 5, kNone},
      {"backward region shorter than pattern", kFindBackward, "abc", "abc", 0, 2, kNone},
      {"backward empty region", kFindBackward, "a", "a", 0, 0, kNone},
      {"backward IC upper", kFindBackwardIC, "Hello", "HELLO", 0, 5, 0},
      {"backward IC lower, last of two", kFindBackwardIC, "Hello", "HELLO hello", 0, 11, 6},
      {"backward IC leaves high bytes", kFindBackwardIC, "\xC9", "\xE9", 0, 1, kNone},
      // The empty pattern is found at the region's start forwards and just
      // past its end backwards, and nowhere in an empty region.
      {"empty pattern forward", kFind, "", "abc", 0, 3, 0},
      {"empty pattern forward IC", kFindIC, "", "abc", 0, 3, 0},
      {"empty pattern backward", kFindBackward, "", "abc", 0, 3, 3},
      {"empty pattern backward IC", kFindBackwardIC, "", "abc", 0, 3, 3},
      {"empty pattern, empty region", kFind, "", "abc", 0, 0, kNone},
      {"empty pattern, empty region backward", kFindBackward, "", "abc", 0, 0, kNone},
  };
}

TEST(Search, HandPickedCases) {
  // One buffer serves the whole table; the longest region is 11 bytes, well within 4096.
  GuardedBuffer guarded(4096);
  for (const SearchCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.search.name) + ": " + c.name);
    // The pattern is passed as a bare pointer and so ends at its first zero byte; a row can put
    // zero bytes in its text but not in its pattern.
    const HFIND h = SetFindPattern(c.pattern.c_str());
    // Stops the test here, because a zero handle finds nothing and the rows expecting kNone would
    // pass without testing anything.
    ASSERT_NE(h, 0);
    const auto length = static_cast<std::int32_t>(c.length);
    // Here the neighbouring bytes are readable, so a search that runs too far returns a wrong hit
    // instead of faulting.
    EXPECT_EQ(OffsetFound(c.search, h, c.text.data() + c.start, length), c.expected)
        << "region inside the text";
    // Built from pointer and length, so zero bytes inside the region are carried along.
    const std::string_view region(c.text.data() + c.start, c.length);
    // The same expected value serves all three placements, because the offset is taken from
    // whichever region pointer was passed.
    EXPECT_EQ(OffsetFound(c.search, h, guarded.PlaceAgainstEnd(region), length), c.expected)
        << "region flush against the upper guard page";
    EXPECT_EQ(OffsetFound(c.search, h, guarded.PlaceAgainstStart(region), length), c.expected)
        << "region flush against the lower guard page";
    FreeFindPattern(h);
  }
}

TEST(Search, NegativeLengthFindsNothing) {
  // Every byte matches the pattern "a", so a negative length mistaken for a large positive one
  // would give a hit at once.
  const char text[] = "aaaa";
  const HFIND h = SetFindPattern("a");
  const HFIND empty = SetFindPattern("");
  for (const Search& search : kAllSearches) {
    SCOPED_TRACE(search.name);
    EXPECT_EQ(search.fn(h, text, -1), nullptr);
    // INT32_MIN has no positive counterpart in 32 bits, so code that negated the length would
    // overflow on this value.
    EXPECT_EQ(search.fn(h, text, INT32_MIN), nullptr);
    // The empty pattern needs no byte of text to match, so the length check has to come before it
    // is reported as found.
    EXPECT_EQ(search.fn(empty, text, -5), nullptr);
  }
  FreeFindPattern(h);
  FreeFindPattern(empty);
}

TEST(Search, BadHandleOrNullTextGivesNull) {
  const char text[] = "abc";
  const HFIND h = SetFindPattern("b");
  // Prepared while h is still live, so the two handles differ and freeing this one leaves h
  // usable.
  const HFIND released = SetFindPattern("b");
  FreeFindPattern(released);
  for (const Search& search : kAllSearches) {
    SCOPED_TRACE(search.name);
    EXPECT_EQ(search.fn(0, text, 3), nullptr);
    EXPECT_EQ(search.fn(released, text, 3), nullptr);
    EXPECT_EQ(search.fn(h, nullptr, 3), nullptr);
    // The control: with a good handle and text the same call does find "b", so the nulls above
    // come from the bad argument. Backward starts at text + 2, the last of the 3 bytes.
    EXPECT_NE(search.fn(h, text + (search.direction == Direction::kForward ? 0 : 2), 3), nullptr);
  }
  FreeFindPattern(h);
}

TEST(Search, EveryDeadHandleValueFindsNothingAndFreesNothing) {
  const char text[] = "xxneedlexx";
  const HFIND live = SetFindPattern("needle");
  const HFIND twice = SetFindPattern("needle");
  FreeFindPattern(twice);
  FreeFindPattern(twice);  // a second free of the same handle is ignored
  FreeFindPattern(0);
  // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    const auto h = static_cast<HFIND>(v);
    // The live handle would be found and then freed, so it has to be left out.
    if (h == live) continue;
    for (const Search& search : kAllSearches) {
      // A fatal assertion ends the test at the first failure instead of printing one for thousands
      // of values. The offset 9 is the last of the 10 bytes.
      ASSERT_EQ(search.fn(h, text + (search.direction == Direction::kForward ? 0 : 9), 10), nullptr)
          << search.name << " with handle " << v;
    }
    // Freed only after its searches, so each value is tried both as a search handle and as an
    // argument to free.
    FreeFindPattern(h);
  }
  EXPECT_EQ(Find(live, text, 10), text + 2) << "freeing dead values left the live one alone";
  EXPECT_EQ(kernel::GlobalLockCount(live), 0);
  FreeFindPattern(live);
}

TEST(Search, OccurrencesAcross64KiBBoundaries) {
  // Occurrences straddle the first and second 64 KiB boundaries of a text
  // longer than 128 KiB; results are plain byte addresses.
  std::string text(200 * 1024, '.');
  // Covers offsets 65533 to 65538, three bytes on each side of the boundary.
  text.replace(65536 - 3, 6, "needle");
  // Covers offsets 131070 to 131075, two bytes before the boundary and four after it. The upper
  // case lets exact and IC searches disagree about it.
  text.replace(131072 - 2, 6, "NEEDLE");
  const auto length = static_cast<std::int32_t>(text.size());
  const HFIND exact = SetFindPattern("needle");
  const HFIND upper = SetFindPattern("NEEDLE");
  const char* s = text.data();
  const char* last = s + length - 1;
  EXPECT_EQ(Find(exact, s, length), s + 65536 - 3);
  EXPECT_EQ(Find(upper, s, length), s + 131072 - 2);
  // The region starts at 65536, which cuts off the first three bytes of the lower occurrence, so
  // the next one is the answer even when case is ignored.
  EXPECT_EQ(FindIC(upper, s + 65536, length - 65536), s + 131072 - 2);
  EXPECT_EQ(FindBackward(exact, last, length), s + 65536 - 3);
  EXPECT_EQ(FindBackwardIC(exact, last, length), s + 131072 - 2);
  // The region runs from offset 0 to 131074, one byte short of the upper occurrence's end, so the
  // search must pass over it and go down to the lower one.
  EXPECT_EQ(FindBackwardIC(exact, s + 131072 + 2, 131072 + 3), s + 65536 - 3);
  FreeFindPattern(exact);
  FreeFindPattern(upper);
}

TEST(Search, ConstBuffersAndLiteralsNeedNoCast) {
  const std::string text = "const text";
  const HFIND h = SetFindPattern("text");
  EXPECT_EQ(Find(h, text.c_str(), static_cast<std::int32_t>(text.size())), text.c_str() + 6);
  FreeFindPattern(h);
}

}  // namespace

namespace {

TEST(Dispatch, EachMachineGetsItsVectorKernels) {
  // x86 (32 or 64-bit): SSE2 wherever the CPU has it, AVX2 where it has
  // that; 64-bit Arm: NEON. The forced sets are the vector ones, not
  // stand-ins.
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_TRUE(tarnik::CpuSupports(tarnik::Isa::kSse2));
  ASSERT_TRUE(tarnik::SelectKernels(tarnik::Isa::kSse2));
  EXPECT_STREQ(tarnik::ActiveKernels().name, "sse2");
  // AVX2 is optional: where selecting it is refused, the name check is skipped and the test does
  // not fail.
  if (tarnik::SelectKernels(tarnik::Isa::kAvx2)) {
    EXPECT_STREQ(tarnik::ActiveKernels().name, "avx2");
  }
  EXPECT_FALSE(tarnik::CpuSupports(tarnik::Isa::kNeon));
#elif defined(__aarch64__)
  ASSERT_TRUE(tarnik::SelectKernels(tarnik::Isa::kNeon));
  EXPECT_STREQ(tarnik::ActiveKernels().name, "neon");
  EXPECT_EQ(tarnik::BestIsa(), tarnik::Isa::kNeon);
  EXPECT_FALSE(tarnik::CpuSupports(tarnik::Isa::kSse2));
#else
  GTEST_SKIP() << "no vector kernels for this machine";
#endif
  EXPECT_NE(tarnik::BestIsa(), tarnik::Isa::kPortable);
  // The selection outlives the calls above, so the best set is put back for the tests that run
  // later in this process.
  tarnik::SelectKernels(tarnik::BestIsa());
}

}  // namespace
