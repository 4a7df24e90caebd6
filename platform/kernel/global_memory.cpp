// Global memory blocks behind 16-bit handles.
//
// Searches lock and unlock a block on every call, from any number of threads
// at once, so a lock must cost next to nothing and must not write to memory
// that other threads' locks also write. A thread's locks are entries in a
// reader record of its own: locking stores the handle there and then checks
// that the block is live; unlocking clears the entry. Neither is an atomic
// read-modify-write, and no two threads write the same cache line.
//
// The ordering that makes this safe is paid for by the rare operation,
// GlobalFree: it marks the block dying, then issues one process-wide memory
// barrier (membarrier), after which every entry stored before it is visible
// and every lock attempted after it sees the block dying. The block is
// released once no entry names it; whoever clears the last one (the freer
// or the last unlocker) releases it. Where the kernel lacks that barrier,
// lockers fence their own stores instead.
//
// HFIND is 16 bits wide, as Windows' own global handles are not, so the
// table is ours on every system, over the C library's allocator.
//
// Threads beyond the reader records, or holding more locks at once than a
// record has entries, count their locks in the block's shared state word.
//
// A new block is NEW until its allocator first unlocks it, and only the
// allocating thread can lock it meanwhile: it fills the block in before a
// stale handle of the same value, held by another thread, can reach it.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kernel.h"
#include "os.h"

namespace kernel {
namespace detail {

Slot g_slots[kMaxLiveBlocks + 1];
__thread ReaderRecord* t_record = nullptr;
bool g_processBarrier = false;

}  // namespace detail

namespace {

using detail::g_processBarrier;
using detail::g_slots;
using detail::kDying;
using detail::kFenced;
using detail::kLive;
using detail::kLocksPerRecord;
using detail::kNew;
using detail::kSharedCountMask;
using detail::ReaderRecord;
using detail::Slot;
using detail::t_record;

std::mutex g_allocMutex;
HGLOBAL g_lastIssued = 0;  // guarded by g_allocMutex
// Serialises the decision to release a dying block.
std::mutex g_releaseMutex;
// Blocks freed and not yet released: their values come free when the last
// lock on each is undone.
std::atomic<int> g_dyingBlocks{0};

// How long an allocation that finds every value in use waits for one whose
// block is being freed. Such a block goes when the last search still using
// it returns, and the longest search, of 2^31 - 1 bytes, takes well under
// a second.
constexpr auto kWaitForDyingBlock = std::chrono::seconds(1);

// The calling thread, as the allocator of NEW blocks knows it.
thread_local const char t_threadMark = 0;
const void* ThisThread() { return &t_threadMark; }

Slot* SlotOf(HGLOBAL h) { return h == 0 ? nullptr : &g_slots[h]; }

// ---- Reader records ----------------------------------------------------------

constexpr int kReaderRecords = 256;

ReaderRecord g_readers[kReaderRecords];
// Set in a thread that found every record taken, so that it stops looking.
thread_local bool t_foundNoRecord = false;

// Whether the process-wide barrier is available (otherwise lockers fence).
// Settled when the module loads, before any thread can lock.
bool g_processBarrierRegistered = false;

// Stores a locker's entry so that it is ordered before the locker's next
// load of a state word: with the process-wide barrier a compiler barrier is
// enough, without it the store itself must be a full barrier.
void Publish(std::atomic<HGLOBAL>& entry, HGLOBAL value) {
  if (g_processBarrier) {
    entry.store(value, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    entry.exchange(value, std::memory_order_seq_cst);
  }
}

// Makes every thread's earlier entry stores visible to the caller. Without
// the process-wide barrier, Publish has already made them so.
void ProcessBarrier() {
  if (g_processBarrier) os::ProcessBarrier();
}

// A record goes back when its thread exits. The hook is removed when the
// module is unloaded, so no exiting thread calls into unloaded code.
bool g_exitHookMade = false;

void ReturnRecord(void* record) {
  static_cast<ReaderRecord*>(record)->taken.store(false, std::memory_order_release);
}

__attribute__((constructor)) void MakeExitHook() {
  g_exitHookMade = os::MakeThreadExitHook(ReturnRecord);
  g_processBarrier = g_processBarrierRegistered = os::RegisterProcessBarrier();
}

__attribute__((destructor)) void DeleteExitHook() {
  if (g_exitHookMade) os::DeleteThreadExitHook();
}

ReaderRecord* ClaimRecord() {
  if (g_exitHookMade) {
    for (ReaderRecord& record : g_readers) {
      if (!record.taken.load(std::memory_order_relaxed) &&
          !record.taken.exchange(true, std::memory_order_acquire)) {
        os::SetThreadExitValue(&record);
        return t_record = &record;
      }
    }
  }
  t_foundNoRecord = true;
  return nullptr;
}

// The calling thread's record, or null when it has none.
ReaderRecord* MyRecord() {
  if (t_record != nullptr || t_foundNoRecord) return t_record;
  return ClaimRecord();
}

// The locks on h held through reader records. Sequentially consistent
// loads: the release decision pairs them with the lockers' publishing.
int RecordsHolding(HGLOBAL h) {
  int n = 0;
  for (const ReaderRecord& record : g_readers) {
    for (const auto& entry : record.held) n += entry.load(std::memory_order_seq_cst) == h;
  }
  return n;
}

// ---- Release -----------------------------------------------------------------

// Releases a dying block if its free's barrier is done and no lock is left.
// Called by the freer and by any unlocker that sees the block dying; the
// mutex makes exactly one of them release it.
void TryRelease(HGLOBAL h) {
  Slot& slot = g_slots[h];
  std::lock_guard<std::mutex> guard(g_releaseMutex);
  if (slot.state.load(std::memory_order_acquire) != (kDying | kFenced) || RecordsHolding(h) != 0) return;
  std::free(slot.block);
  slot.block = nullptr;
  slot.state.store(0, std::memory_order_release);
  g_dyingBlocks.fetch_sub(1, std::memory_order_release);  // after the slot is seen empty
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

// Whether the calling thread may lock or free a block in this state: any
// thread a live one, only its allocator a NEW one.
bool Reachable(const Slot& slot, std::uint32_t state) {
  if (state & kLive) return true;
  return (state & kNew) && slot.allocator.load(std::memory_order_relaxed) == ThisThread();
}

// Locks through the shared state word while the state holds `reachable`:
// LIVE for threads without a free entry, NEW for a NEW block's allocator.
void* LockShared(Slot& slot, std::uint32_t reachable) {
  std::uint32_t state = slot.state.load(std::memory_order_acquire);
  do {
    if (!(state & reachable) || (state & kSharedCountMask) == kSharedCountMask) return nullptr;
  } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_acquire));
  return slot.block;
}

// The state after undoing one shared lock: a NEW block's last unlock makes
// it live, and its release ordering publishes what the allocator wrote.
std::uint32_t AfterSharedUnlock(std::uint32_t state) {
  const std::uint32_t next = state - 1;
  if ((next & kNew) && (next & kSharedCountMask) == 0) return (next & ~kNew) | kLive;
  return next;
}

bool UnlockShared(HGLOBAL h, Slot& slot) {
  std::uint32_t state = slot.state.load(std::memory_order_relaxed);
  do {
    if ((state & kSharedCountMask) == 0) return false;
  } while (!slot.state.compare_exchange_weak(state, AfterSharedUnlock(state), std::memory_order_acq_rel,
                                             std::memory_order_relaxed));
  if ((state - 1) & kDying) TryRelease(h);
  return true;
}

// Issues a handle for block, or 0 when every value is in use.
HGLOBAL IssueHandle(void* block) {
  std::lock_guard<std::mutex> guard(g_allocMutex);
  const HGLOBAL h = NextFreeHandle();
  if (h == 0) return 0;
  Slot& slot = g_slots[h];
  slot.block = block;
  slot.allocator.store(ThisThread(), std::memory_order_relaxed);
  slot.state.store(kNew, std::memory_order_release);
  g_lastIssued = h;
  return h;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* block = (flags & kGlobalZeroInit) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) return 0;

  const auto deadline = std::chrono::steady_clock::now() + kWaitForDyingBlock;
  for (;;) {
    // Read before the scan: a block released during it would otherwise be
    // missed by the scan and gone from the count.
    const int dying = g_dyingBlocks.load(std::memory_order_acquire);
    if (const HGLOBAL h = IssueHandle(block)) return h;
    if (dying == 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::yield();
  }
  std::free(block);
  return 0;
}

namespace detail {

void* LockSlow(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return nullptr;
  ReaderRecord* record = MyRecord();
  if (record != nullptr) {
    for (auto& entry : record->held) {
      if (entry.load(std::memory_order_relaxed) != 0) continue;
      Publish(entry, h);
      const std::uint32_t state = slot->state.load(std::memory_order_seq_cst);
      if (state & kLive) return slot->block;
      Publish(entry, 0);
      return LockNotLive(h, state);
    }
  }
  return LockShared(*slot, kLive);
}

// A NEW block's lock counts in its state word, whichever way its allocator
// took it, so that its last unlock can make it live.
void* LockNotLive(HGLOBAL h, std::uint32_t state) {
  Slot& slot = g_slots[h];
  if (state & kNew) return Reachable(slot, state) ? LockShared(slot, kNew) : nullptr;
  if (state & kDying) TryRelease(h);
  return nullptr;
}

bool UnlockSlow(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return false;
  if (ReaderRecord* record = MyRecord()) {
    for (auto& entry : record->held) {
      if (entry.load(std::memory_order_relaxed) != h) continue;
      Publish(entry, 0);
      if (slot->state.load(std::memory_order_seq_cst) & kDying) TryRelease(h);
      return true;
    }
  }
  return UnlockShared(h, *slot);
}

void ReleaseIfLast(HGLOBAL h) { TryRelease(h); }

}  // namespace detail

HGLOBAL GlobalFree(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return h;
  std::uint32_t state = slot->state.load(std::memory_order_relaxed);
  do {
    if (!Reachable(*slot, state)) return h;
  } while (!slot->state.compare_exchange_weak(state, (state & ~(kLive | kNew)) | kDying, std::memory_order_seq_cst,
                                              std::memory_order_relaxed));
  g_dyingBlocks.fetch_add(1, std::memory_order_relaxed);
  ProcessBarrier();
  {
    std::lock_guard<std::mutex> guard(g_releaseMutex);
    slot->state.fetch_or(kFenced, std::memory_order_acq_rel);
  }
  TryRelease(h);
  return 0;
}

bool UseProcessBarrierForTesting(bool use) {
  g_processBarrier = use && g_processBarrierRegistered;
  return g_processBarrier;
}

int GlobalLockCount(HGLOBAL h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return -1;
  const std::uint32_t state = slot->state.load(std::memory_order_acquire);
  if (!(state & (kLive | kNew))) return -1;
  return static_cast<int>(state & kSharedCountMask) + RecordsHolding(h);
}

}  // namespace kernel
