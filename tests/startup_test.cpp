// Load and unload: the start-up sequence, LibMain's answer and its release
// of the data-segment lock, WEP and the reserved stub.

#include <gtest/gtest.h>

#include "kernel.h"
#include "module_def.h"
#include "startup.h"
#include "tarnik.h"

// C linkage carries no parameter or return types, so the linker would not notice if this
// declaration drifted from the definition.
extern "C" std::int16_t TarnikModuleEntry();

namespace {

TEST(Startup, ThisLoadWasAcceptedWithTheDeclaredHeap) {
  EXPECT_EQ(MODULE_DEF_HEAPSIZE, 1024);
  EXPECT_EQ(TarnikModuleEntry(), 1);
  // Expects an absolute count of 0, so tests in this process that take data-segment locks have to
  // give them back.
  EXPECT_EQ(kernel::SegmentLockCount(), 0) << "LibMain released the start-up's lock";
}

TEST(Startup, LibMainRefusesAZeroHeapAndKeepsTheLock) {
  const int before = kernel::SegmentLockCount();
  char cmdLine[] = "";
  EXPECT_EQ(LibMain(kernel::kModuleDataSegment, kernel::kModuleDataSegment, 0, cmdLine), 0);
  EXPECT_EQ(kernel::SegmentLockCount(), before);
}

TEST(Startup, LibMainAcceptsAHeapAndUnlocksOnce) {
  // Takes the lock that LibMain is expected to release, so the count ends where it began.
  kernel::LockSegment(kernel::kCurrentDataSegment);
  const int locked = kernel::SegmentLockCount();
  char cmdLine[] = "";
  EXPECT_EQ(LibMain(kernel::kModuleDataSegment, kernel::kModuleDataSegment, 1024, cmdLine), 1);
  EXPECT_EQ(kernel::SegmentLockCount(), locked - 1);
}

TEST(Startup, SequenceOutcomes) {
  struct Row {
    const char* name;
    std::size_t heap;
    std::int16_t outcome;
    // Tells the two refusals apart: both answer 0, but only the one made by LibMain leaves a lock
    // behind.
    int locksLeft;  // data-segment locks the sequence leaves behind
  };
  const Row rows[] = {
      {"declared heap", 1024, 1, 0},
      {"no heap: LibMain refuses, the lock stays", 0, 0, 1},
      {"heap too large for the segment: refused before locking", kernel::kLocalHeapCapacity + 1,
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken anew for each row, and the loop at the end of the row unlocks back down to it, so a
    // lock left by one row does not count against the next.
    const int before = kernel::SegmentLockCount();
    // The size is narrowed to 16 bits here, so a row's heap has to fit in them to arrive
    // unchanged.
    EXPECT_EQ(startup::RunModuleStartup(static_cast<std::uint16_t>(row.heap)), row.outcome);
    EXPECT_EQ(kernel::SegmentLockCount() - before, row.locksLeft);
    while (kernel::SegmentLockCount() > before) kernel::UnlockSegment(kernel::kCurrentDataSegment);
  }
}

TEST(Startup, WepAlwaysAnswersOne) {
  for (std::int16_t n : {0, 1, -1, 32767}) EXPECT_EQ(WEP(n), 1) << n;
}

TEST(Startup, StubAnswersZeroAndChangesNothing) {
  const int locks = kernel::SegmentLockCount();
  // A live record gives the stub something to disturb; its lock count is checked after the call.
  const HFIND h = SetFindPattern("kept");
  EXPECT_EQ(___EXPORTEDSTUB(), 0);
  EXPECT_EQ(kernel::SegmentLockCount(), locks);
  EXPECT_EQ(kernel::GlobalLockCount(h), 0);
  FreeFindPattern(h);
}

}  // namespace
