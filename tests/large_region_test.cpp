// Regions of the largest length a search takes, 2^31 - 1 bytes, on pages
// that cost no memory until touched: positions near the end must not wrap
// round.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "each_isa.h"
#include "pages.h"
#include "tarnik.h"

namespace {

// Each test maps fresh zero-filled pages, writes at most one pattern at an extreme of the region
// and searches it with every instruction set's kernels. Since the other bytes stay zero, a hit can
// only be the planted one, and an offset that wrapped would show as a wrong pointer, a miss or a
// fault.
constexpr std::int32_t kLargest = INT32_MAX;

class LargeRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = pages::Map(kMapped);
    if (base_ == nullptr && sizeof(void*) == 4) GTEST_SKIP() << "no room for 2 GiB in this 32-bit process";
    ASSERT_NE(base_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed, so the pointer can still be null here.
    if (base_ != nullptr) pages::Unmap(base_, kMapped);
  }

  // The terminator is not copied, so a pattern can end exactly at the region's last byte.
  void Put(std::int64_t at, const char* bytes) { std::memcpy(base_ + at, bytes, std::strlen(bytes)); }

  static constexpr std::size_t kMapped = std::size_t{1} << 31;
  char* base_ = nullptr;
};

TEST_F(LargeRegion, OccurrenceEndingAtTheLastByte) {
  const char pattern[] = "Needle-at-the-end";
  // The 17 pattern bytes start at 2147483647 - 17 = 2147483630.
  const std::int64_t at = kLargest - (sizeof pattern - 1);
  Put(at, pattern);
  const char* last = base_ + kLargest - 1;
  const HFIND exact = SetFindPattern(pattern);
  const HFIND folded = SetFindPattern("needle-AT-the-END");
  ForEachIsa([&] {
    EXPECT_EQ(Find(exact, base_, kLargest), base_ + at);
    EXPECT_EQ(FindIC(folded, base_, kLargest), base_ + at);
    EXPECT_EQ(FindBackward(exact, last, kLargest), base_ + at);
    EXPECT_EQ(FindBackwardIC(folded, last, kLargest), base_ + at);
    // One byte shorter, the occurrence no longer fits.
    EXPECT_EQ(Find(exact, base_, kLargest - 1), nullptr);
    // Pointer and length both drop by one, so the region still begins at base_ and loses only its
    // top byte.
    EXPECT_EQ(FindBackward(exact, last - 1, kLargest - 1), nullptr);
  });
  FreeFindPattern(exact);
  FreeFindPattern(folded);
}

TEST_F(LargeRegion, BackwardOccurrenceAtTheFirstByte) {
  Put(0, "needle-at-the-start");
  const HFIND h = SetFindPattern("needle-at-the-start");
  ForEachIsa([&] {
    EXPECT_EQ(FindBackward(h, base_ + kLargest - 1, kLargest), base_);
    EXPECT_EQ(FindBackwardIC(h, base_ + kLargest - 1, kLargest), base_);
  });
  FreeFindPattern(h);
}

// With no hit to stop at, both directions must run to the far end and stop there.
TEST_F(LargeRegion, AbsentPatternScansAllOfIt) {
  const HFIND h = SetFindPattern("absent from this region");
  ForEachIsa([&] {
    EXPECT_EQ(Find(h, base_, kLargest), nullptr);
    EXPECT_EQ(FindBackward(h, base_ + kLargest - 1, kLargest), nullptr);
  });
  FreeFindPattern(h);
}

}  // namespace
