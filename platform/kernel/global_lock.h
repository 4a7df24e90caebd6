// The common case of GlobalLock and GlobalUnlock, inline: every search
// locks and unlocks its pattern block, and for a search that finds its
// occurrence within a few bytes the calls used to cost more than the search.
//
// The common case is a thread with a reader record of its own, holding no
// other lock, where the process-wide barrier is in use: locking is a store to
// the record's first entry and a load of the block's state word, unlocking a
// store and a load. Everything else (the first lock of a thread, nested
// locks, threads without a record, the fences where the barrier is missing,
// a block being freed) goes to global_memory.cpp, which explains the scheme.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kernel {

using HGLOBAL = std::uint16_t;

// The handle space: values 1 to 65535, so at most that many blocks live.
constexpr std::size_t kMaxLiveBlocks = 65535;

namespace detail {

// Internal to the module: no symbol lookup through the dynamic linker.
#if defined(__ELF__)
#define TARNIK_KERNEL_INTERNAL __attribute__((visibility("hidden")))
#define TARNIK_KERNEL_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define TARNIK_KERNEL_INTERNAL
#define TARNIK_KERNEL_TLS_MODEL
#endif

// A slot's state word: LIVE (allocated, not freed), DYING (freed, not yet
// released), FENCED (the free's barrier is done), and a count of the locks
// taken through the state word itself.
constexpr std::uint32_t kLive = 1u << 31;
constexpr std::uint32_t kDying = 1u << 30;
constexpr std::uint32_t kFenced = 1u << 29;
constexpr std::uint32_t kSharedCountMask = kFenced - 1;

struct Slot {
  std::atomic<std::uint32_t> state{0};
  // Written by the allocator while the slot is empty, read by lock holders
  // and by the releaser: the state word orders both.
  void* block = nullptr;
};

constexpr int kLocksPerRecord = 4;

// One thread's locks: the handles it holds, 0 for a free entry.
struct alignas(64) ReaderRecord {
  std::atomic<HGLOBAL> held[kLocksPerRecord];
  std::atomic<bool> taken;
};

extern Slot g_slots[kMaxLiveBlocks + 1] TARNIK_KERNEL_INTERNAL;  // index 0 is never issued
// The calling thread's record; null until its first lock claims one, and
// for good in a thread that found every record taken.
extern thread_local ReaderRecord* t_record TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;
// Whether the process-wide barrier orders locks against frees (otherwise
// every lock fences, which only the slow path does).
extern bool g_processBarrier TARNIK_KERNEL_INTERNAL;

void* LockSlow(HGLOBAL h) TARNIK_KERNEL_INTERNAL;
bool UnlockSlow(HGLOBAL h) TARNIK_KERNEL_INTERNAL;
// An unlocker that saw the block dying: release it if this was the last lock.
void ReleaseIfLast(HGLOBAL h) TARNIK_KERNEL_INTERNAL;

}  // namespace detail

inline void* GlobalLock(HGLOBAL h) {
  detail::ReaderRecord* record = detail::t_record;
  if (h != 0 && record != nullptr && detail::g_processBarrier &&
      record->held[0].load(std::memory_order_relaxed) == 0) {
    std::atomic<HGLOBAL>& entry = record->held[0];
    // The free's process-wide barrier orders this store before its scan of
    // the records; the compiler must not sink it below the state load.
    entry.store(h, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    detail::Slot& slot = detail::g_slots[h];
    const std::uint32_t state = slot.state.load(std::memory_order_seq_cst);
    if (state & detail::kLive) return slot.block;
    entry.store(0, std::memory_order_release);
    if (state & detail::kDying) detail::ReleaseIfLast(h);
    return nullptr;
  }
  return detail::LockSlow(h);
}

inline bool GlobalUnlock(HGLOBAL h) {
  detail::ReaderRecord* record = detail::t_record;
  if (h != 0 && record != nullptr && detail::g_processBarrier &&
      record->held[0].load(std::memory_order_relaxed) == h) {
    record->held[0].store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (detail::g_slots[h].state.load(std::memory_order_seq_cst) & detail::kDying) detail::ReleaseIfLast(h);
    return true;
  }
  return detail::UnlockSlow(h);
}

}  // namespace kernel
