#include <atomic>

#include "kernel.h"

namespace kernel {
namespace {

std::atomic<int> g_dataSegmentLocks{0};

bool IsModuleDataSegment(std::uint16_t segment) {
  return segment == kCurrentDataSegment || segment == kModuleDataSegment;
}

}  // namespace

bool LockSegment(std::uint16_t segment) {
  if (!IsModuleDataSegment(segment)) return false;
  g_dataSegmentLocks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool UnlockSegment(std::uint16_t segment) {
  if (!IsModuleDataSegment(segment)) return false;
  g_dataSegmentLocks.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

int SegmentLockCount() { return g_dataSegmentLocks.load(std::memory_order_relaxed); }

bool LocalInit(std::uint16_t segment, std::size_t bytes) {
  // Nothing in the library allocates from the local heap, so setting it up
  // only has to check that it fits where the data segment has room.
  return IsModuleDataSegment(segment) && bytes <= kLocalHeapCapacity;
}

}  // namespace kernel
