// The common case of GlobalLock and GlobalUnlock, inline, and a scoped lock
// for one call: every search locks and unlocks its pattern block, and for a
// search that finds its occurrence within a few bytes out-of-line calls
// cost more than the search.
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
// released), FENCED (the free's barrier is done), NEW (allocated, and not
// yet unlocked by its allocator, the only thread that can lock it), and a
// count of the locks taken through the state word itself.
constexpr std::uint32_t kLive = 1u << 31;
constexpr std::uint32_t kDying = 1u << 30;
constexpr std::uint32_t kFenced = 1u << 29;
constexpr std::uint32_t kNew = 1u << 28;
constexpr std::uint32_t kSharedCountMask = kNew - 1;

struct Slot {
  std::atomic<std::uint32_t> state{0};
  // Written by the allocator while the slot is empty, read by lock holders
  // and by the releaser: the state word orders both.
  void* block = nullptr;
  // The thread that allocated the block, while it is NEW.
  std::atomic<const void*> allocator{nullptr};
};

constexpr int kLocksPerRecord = 4;

// One thread's locks: the handles it holds, 0 for a free entry.
struct alignas(64) ReaderRecord {
  std::atomic<HGLOBAL> held[kLocksPerRecord];
  std::atomic<bool> taken;
};

extern Slot g_slots[kMaxLiveBlocks + 1] TARNIK_KERNEL_INTERNAL;  // index 0 is never issued
// The calling thread's record; null until its first lock claims one, and
// for good in a thread that found every record taken. __thread rather than
// thread_local: it promises a constant initialiser, so reading it from
// another file needs no call to check for a dynamic one.
extern __thread ReaderRecord* t_record TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;
// Whether the process-wide barrier orders locks against frees (otherwise
// every lock fences, which only the slow path does).
extern bool g_processBarrier TARNIK_KERNEL_INTERNAL;

void* LockSlow(HGLOBAL h) TARNIK_KERNEL_INTERNAL;
bool UnlockSlow(HGLOBAL h) TARNIK_KERNEL_INTERNAL;
// A lock on a block that is not live: its allocator's lock on a NEW block,
// otherwise null (releasing a dying block if this was its last lock).
void* LockNotLive(HGLOBAL h, std::uint32_t state) TARNIK_KERNEL_INTERNAL;
// An unlocker that saw the block dying: release it if this was the last lock.
void ReleaseIfLast(HGLOBAL h) TARNIK_KERNEL_INTERNAL;

}  // namespace detail

namespace detail {

// The entry the fast path locks h in, or null when the slow path must.
// Handle 0 needs no test of its own: its slot is never live, so the fast
// path fails on it as on any dead handle.
inline std::atomic<HGLOBAL>* FreeEntry(HGLOBAL /*h*/) {
  ReaderRecord* record = t_record;
  if (record == nullptr || !g_processBarrier) return nullptr;
  std::atomic<HGLOBAL>& entry = record->held[0];
  return entry.load(std::memory_order_relaxed) == 0 ? &entry : nullptr;
}

// The entry the fast path unlocks h from, or null when the slow path must.
inline std::atomic<HGLOBAL>* EntryHolding(HGLOBAL h) {
  ReaderRecord* record = t_record;
  if (h == 0 || record == nullptr || !g_processBarrier) return nullptr;
  std::atomic<HGLOBAL>& entry = record->held[0];
  return entry.load(std::memory_order_relaxed) == h ? &entry : nullptr;
}

// h's slot, and back: a caller that locks through the slot keeps it for the
// unlock, and finds the handle again only off its common path.
inline const Slot& SlotAt(HGLOBAL h) { return g_slots[h]; }
inline HGLOBAL HandleAt(const Slot& slot) { return static_cast<HGLOBAL>(&slot - g_slots); }

// LockIn in two halves, for callers that keep the second off their common
// path: LockInIfLive locks a live block and returns it, or returns null
// with the state it found and the entry still holding h, which
// LockInNotLive then settles.
inline void* LockInIfLive(std::atomic<HGLOBAL>& entry, HGLOBAL h, const Slot& slot, std::uint32_t& state) {
  // The free's process-wide barrier orders this store before its scan of
  // the records; the compiler must not sink it below the state load.
  entry.store(h, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state = slot.state.load(std::memory_order_seq_cst);
  if ((state & kLive) == 0) return nullptr;
  // A live block is never null (an empty one takes a byte), so null says
  // only that the block is not live.
  void* const block = slot.block;
  if (block == nullptr) __builtin_unreachable();
  return block;
}

inline void* LockInNotLive(std::atomic<HGLOBAL>& entry, HGLOBAL h, std::uint32_t state) {
  entry.store(0, std::memory_order_release);
  if (state & (kDying | kNew)) return LockNotLive(h, state);
  return nullptr;
}

inline void* LockIn(std::atomic<HGLOBAL>& entry, HGLOBAL h) {
  std::uint32_t state;
  if (void* const block = LockInIfLive(entry, h, SlotAt(h), state)) return block;
  return LockInNotLive(entry, h, state);
}

// Unlocks h from its entry; true when the block is being freed, and the
// caller must then call ReleaseIfLast(h). Split from UnlockIn for callers
// that keep that call off their common path.
inline bool UnlockFindsDying(std::atomic<HGLOBAL>& entry, const Slot& slot) {
  entry.store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return (slot.state.load(std::memory_order_seq_cst) & kDying) != 0;
}

inline void UnlockIn(std::atomic<HGLOBAL>& entry, const Slot& slot) {
  if (UnlockFindsDying(entry, slot)) ReleaseIfLast(HandleAt(slot));
}
inline void UnlockIn(std::atomic<HGLOBAL>& entry, HGLOBAL h) { UnlockIn(entry, SlotAt(h)); }

}  // namespace detail

inline void* GlobalLock(HGLOBAL h) {
  if (std::atomic<HGLOBAL>* entry = detail::FreeEntry(h)) return detail::LockIn(*entry, h);
  return detail::LockSlow(h);
}

inline bool GlobalUnlock(HGLOBAL h) {
  if (std::atomic<HGLOBAL>* entry = detail::EntryHolding(h)) {
    detail::UnlockIn(*entry, h);
    return true;
  }
  return detail::UnlockSlow(h);
}

// A lock held by the calling thread for the length of one call: it keeps
// the entry it was taken in, so that releasing it looks nothing up again.
class ScopedLock {
 public:
  explicit ScopedLock(HGLOBAL h) : handle_(h), entry_(detail::FreeEntry(h)) {
    if (entry_ == nullptr) {
      block_ = detail::LockSlow(h);
      return;
    }
    block_ = detail::LockIn(*entry_, h);
    // A dead handle leaves its entry free; a NEW block's allocator locks it
    // through its state word.
    if (block_ == nullptr || entry_->load(std::memory_order_relaxed) != h) entry_ = nullptr;
  }
  // The fast path is tested first, so that it needs nothing but the entry.
  ~ScopedLock() {
    if (entry_ != nullptr) {
      detail::UnlockIn(*entry_, handle_);
    } else if (block_ != nullptr) {
      detail::UnlockSlow(handle_);
    }
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  // The block, or null when the handle is not live.
  void* get() const { return block_; }

 private:
  HGLOBAL handle_;
  std::atomic<HGLOBAL>* entry_;  // null unless locked through it
  void* block_;
};

}  // namespace kernel
