// Global memory blocks behind 16-bit handles.
//
// Searches lock and unlock a block on every call, from any number of threads
// at once, so locking is one compare-and-swap on the slot's state word and
// takes no mutex. Only allocation, which picks a free slot, is serialised.
//
// A slot's state word holds a LIVE bit (allocated, not yet freed), a DYING bit
// (freed while locked) and the lock count. Whoever brings a DYING slot's count
// to zero, the freer or the last unlocker, releases the memory and empties the
// slot; only then may the allocator reuse it.

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kernel.h"

namespace kernel {
namespace {

constexpr std::uint32_t kLive = 1u << 31;
constexpr std::uint32_t kDying = 1u << 30;
constexpr std::uint32_t kLockCountMask = kDying - 1;

struct Slot {
  std::atomic<std::uint32_t> state{0};
  // Written by the allocator while the slot is empty, read only by holders of
  // a lock or by the releaser: the state word orders both.
  void* block = nullptr;
};

Slot g_slots[kMaxLiveBlocks + 1];  // index 0 is never issued
std::mutex g_allocMutex;
HGLOBAL g_lastIssued = 0;  // guarded by g_allocMutex

Slot* SlotOf(HGLOBAL h) { return h == 0 ? nullptr : &g_slots[h]; }

void Release(Slot& slot) {
  std::free(slot.block);
  slot.block = nullptr;
  slot.state.store(0, std::memory_order_release);
}

// The next empty slot after the last one issued, wrapping round; 0 when all
// are in use. Scanning on from the last issue is what keeps a released value
// out of circulation until every other value has had its turn.
HGLOBAL NextFreeHandle() {
  HGLOBAL h = g_lastIssued;
  for (std::size_t tried = 0; tried < kMaxLiveBlocks; ++tried) {
    h = h == kMaxLiveBlocks ? 1 : static_cast<HGLOBAL>(h + 1);
    if (g_slots[h].state.load(std::memory_order_acquire) == 0) return h;
  }
  return 0;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* block = (flags & kGlobalZeroInit) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) return 0;

  std::lock_guard<std::mutex> guard(g_allocMutex);
  const HGLOBAL h = NextFreeHandle();
  if (h == 0) {
    std::free(block);
    return 0;
  }
  g_slots[h].block = block;
  g_slots[h].state.store(kLive, std::memory_order_release);
  g_lastIssued = h;
  return h;
}

void* GlobalLock(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return nullptr;
  std::uint32_t state = slot->state.load(std::memory_order_acquire);
  do {
    if (!(state & kLive) || (state & kLockCountMask) == kLockCountMask) return nullptr;
  } while (!slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                              std::memory_order_acquire));
  return slot->block;
}

bool GlobalUnlock(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return false;
  std::uint32_t state = slot->state.load(std::memory_order_relaxed);
  do {
    if ((state & kLockCountMask) == 0) return false;
  } while (!slot->state.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  if (state - 1 == kDying) Release(*slot);
  return true;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return h;
  std::uint32_t state = slot->state.load(std::memory_order_relaxed);
  std::uint32_t dying;
  do {
    if (!(state & kLive)) return h;
    dying = (state & kLockCountMask) | kDying;
  } while (!slot->state.compare_exchange_weak(state, dying, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  if (dying == kDying) Release(*slot);
  return 0;
}

int GlobalLockCount(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return -1;
  const std::uint32_t state = slot->state.load(std::memory_order_acquire);
  return (state & kLive) ? static_cast<int>(state & kLockCountMask) : -1;
}

}  // namespace kernel
