// The global memory stand-in behind pattern handles: locking, release while
// locked, the order in which handle values come back, and exhaustion.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kernel.h"
#include "tarnik.h"

namespace {

using kernel::HGLOBAL;

// Two locks return the same address and must be paired with two unlocks before the block is freed;
// a free with the count at 0 leaves nothing pending.
TEST(GlobalMemory, BlocksAreZeroFilledAndLockCounted) {
  const HGLOBAL h = kernel::GlobalAlloc(kernel::kGlobalMoveable | kernel::kGlobalZeroInit, 4096);
  ASSERT_NE(h, 0);
  auto* bytes = static_cast<unsigned char*>(kernel::GlobalLock(h));
  ASSERT_NE(bytes, nullptr);
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(bytes[k], 0) << k;
  EXPECT_EQ(kernel::GlobalLock(h), bytes) << "a block stays where it is while locked";
  EXPECT_EQ(kernel::GlobalLockCount(h), 2);
  // The result says whether there was a lock to undo, not whether locks remain: the second call
  // takes the count from 1 to 0 and still returns true.
  EXPECT_TRUE(kernel::GlobalUnlock(h));
  EXPECT_TRUE(kernel::GlobalUnlock(h));
  EXPECT_FALSE(kernel::GlobalUnlock(h)) << "no lock left to undo";
  EXPECT_EQ(kernel::GlobalLockCount(h), 0);
  EXPECT_EQ(kernel::GlobalFree(h), 0);
}

TEST(GlobalMemory, ManyLocksFromOneThread) {
  // More locks than a thread's own record holds spill into the shared count.
  const HGLOBAL h = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 32);
  for (int k = 1; k <= 10; ++k) {
    ASSERT_NE(kernel::GlobalLock(h), nullptr);
    EXPECT_EQ(kernel::GlobalLockCount(h), k);
  }
  // Freeing succeeds with ten locks outstanding. The handle takes no new locks from here on, yet
  // each of the ten must still be undone: ten unlocks return true and the eleventh false.
  EXPECT_EQ(kernel::GlobalFree(h), 0);
  for (int k = 10; k >= 1; --k) EXPECT_TRUE(kernel::GlobalUnlock(h)) << k;
  EXPECT_FALSE(kernel::GlobalUnlock(h));
  EXPECT_EQ(kernel::GlobalLock(h), nullptr);
}

TEST(GlobalMemory, DeadHandlesLockToNull) {
  const HGLOBAL h = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 16);
  EXPECT_EQ(kernel::GlobalFree(h), 0);
  EXPECT_EQ(kernel::GlobalLock(0), nullptr);
  EXPECT_EQ(kernel::GlobalLock(h), nullptr);
  // A dead handle counts -1, which keeps it distinct from a live block with no locks, whose count
  // is 0.
  EXPECT_EQ(kernel::GlobalLockCount(h), -1);
  EXPECT_EQ(kernel::GlobalFree(h), h) << "a second free is refused";
  // These return nothing to compare, so the check is simply that a null and an already freed
  // handle come back without a crash.
  FreeFindPattern(0);
  FreeFindPattern(h);
  // Every value not live now, never issued or released, locks to null.
  for (std::size_t v = 1; v <= kernel::kMaxLiveBlocks; ++v) {
    const auto value = static_cast<HGLOBAL>(v);
    // Values that are live at this point are skipped, since locking one would succeed and leave a
    // lock behind.
    if (kernel::GlobalLockCount(value) == -1) {
      ASSERT_EQ(kernel::GlobalLock(value), nullptr) << v;
    }
  }
}

TEST(GlobalMemory, FreedBlockOutlivesItsLastLock) {
  const HGLOBAL h = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 64);
  auto* bytes = static_cast<unsigned char*>(kernel::GlobalLock(h));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(kernel::GlobalFree(h), 0);
  EXPECT_EQ(kernel::GlobalLock(h), nullptr) << "new locks fail at once";
  bytes[63] = 1;  // still ours: AddressSanitizer would flag a released block
  EXPECT_TRUE(kernel::GlobalUnlock(h));
  EXPECT_FALSE(kernel::GlobalUnlock(h));
  EXPECT_EQ(kernel::GlobalLock(h), nullptr);
}

TEST(GlobalMemory, ReleasedValueReturnsOnlyAfterAllOthers) {
  const HGLOBAL released = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 8);
  ASSERT_NE(released, 0);
  kernel::GlobalFree(released);
  std::vector<HGLOBAL> live;
  // Starting at 1 makes one allocation fewer than the limit, so exactly one value is left for the
  // call after the loop. This holds only if no other block is live, so each test must free what it
  // allocates.
  for (std::size_t k = 1; k < kernel::kMaxLiveBlocks; ++k) {
    const HGLOBAL h = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 8);
    ASSERT_NE(h, 0) << "allocation " << k;
    ASSERT_NE(h, released) << "reissued after " << k << " allocations";
    live.push_back(h);
  }
  const HGLOBAL last = kernel::GlobalAlloc(kernel::kGlobalZeroInit, 8);
  EXPECT_EQ(last, released) << "the only value left";
  EXPECT_EQ(kernel::GlobalAlloc(kernel::kGlobalZeroInit, 8), 0) << "the handle space is full";
  kernel::GlobalFree(last);
  for (HGLOBAL h : live) kernel::GlobalFree(h);
}

TEST(PatternHandles, ExhaustionRefusesThenRecovers) {
  std::vector<HFIND> live;
  std::set<HFIND> distinct;
  // Short patterns, each searched from a copy of its bytes: the value
  // freed and issued again must search with its new, longer pattern.
  for (HFIND h; (h = SetFindPattern("ne")) != 0;) {
    live.push_back(h);
    distinct.insert(h);
  }
  EXPECT_EQ(live.size(), kernel::kMaxLiveBlocks);
  EXPECT_EQ(distinct.size(), live.size()) << "live handles are unique";
  const char text[] = "a needle";
  EXPECT_EQ(Find(live.front(), text, 8), text + 2);
  // A backward search takes the address of the region's last byte, here text + 7 for 8 bytes, but
  // reports a match by its first byte, offset 2.
  EXPECT_EQ(FindBackward(live.back(), text + 7, 8), text + 2);

  const HFIND freed = live[live.size() / 2];
  FreeFindPattern(freed);
  const HFIND again = SetFindPattern("other");
  EXPECT_EQ(again, freed) << "the one free value";
  // The text still contains "ne" at offset 2, so a hit here would mean the reissued value searched
  // with its former pattern.
  EXPECT_EQ(Find(again, text, 8), nullptr);
  EXPECT_EQ(SetFindPattern("x"), 0);
  // The reissued handle equals the freed entry still in the list, so this loop releases it too.
  for (HFIND h : live) FreeFindPattern(h);
}

}  // namespace
