// Stand-ins for the few operating-system services the library takes: global
// memory blocks named by 16-bit handles, zero-terminated string helpers, the
// data-segment lock and local heap of the module start-up, and the huge
// addressing shift. They are linked into the module and never exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_lock.h"

// <windows.h> still defines the 16-bit LockSegment and UnlockSegment as
// macros; the names below are this layer's own functions.
#if defined(_WIN32)
#undef LockSegment
#undef UnlockSegment
#endif

namespace kernel {

// ---- Global memory ----------------------------------------------------------

constexpr std::uint16_t kGlobalMoveable = 0x0002;
constexpr std::uint16_t kGlobalZeroInit = 0x0040;

// A block of `bytes` bytes, zero-filled when flags hold kGlobalZeroInit.
// Returns 0 when no memory or no handle is left. A released handle value is
// issued again only after every other value has been issued since, so that a
// stale handle misses instead of reaching a newer block for as long as
// possible. Until the calling thread first locks and unlocks it, the block
// is reachable by that thread alone, so that it is filled in before anyone
// holding a stale handle of the same value can lock it. When every value is
// in use but some are being freed, waits for one of those to come free (up
// to a second: a freed block goes when the last search using it returns).
HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes);

// GlobalLock(h): the block's address, valid until the matching
// GlobalUnlock; null for 0, a released handle or a value never issued.
// Lock-free: any number of threads may hold locks on one block at once.
// GlobalUnlock(h): undoes one lock; false when the handle held no lock.
// Both are inline, in global_lock.h.

// Releases the block: new locks fail at once, and the memory goes when the
// last lock is undone. Returns 0 on success and the handle when it was not
// live.
HGLOBAL GlobalFree(HGLOBAL h);

// The number of locks a live block holds, or -1 when the handle is not live.
int GlobalLockCount(HGLOBAL h);

// Locks are ordered against frees by a process-wide memory barrier where the
// operating system has one, and by a fence in every lock where it has not.
// Tests switch to the fences to run both; only while no block is locked.
// Returns whether the barrier is in use afterwards.
bool UseProcessBarrierForTesting(bool use);

// ---- Strings ----------------------------------------------------------------

// Bytes before the terminating zero, counting no further than limit: no
// byte from s[limit] on is read.
std::size_t lstrlen(const char* s, std::size_t limit);

// Copies src, terminating zero included, to dst; returns dst.
char* lstrcpy(char* dst, const char* src);

// ---- Data segment and local heap --------------------------------------------

// The selector that names the module's own data segment, and the value that
// means "the current data segment" to LockSegment and UnlockSegment. A
// library's instance handle is its data segment.
constexpr std::uint16_t kModuleDataSegment = 0x0017;
constexpr std::uint16_t kCurrentDataSegment = 0xFFFF;

// The local heap lives inside the 64 KiB data segment, beside the module's
// own data; this is what is left for it.
constexpr std::size_t kLocalHeapCapacity = 0x8000;

// Lock and unlock the module's data segment; any other selector is not ours
// and is ignored. Return whether the segment was ours.
bool LockSegment(std::uint16_t segment);
bool UnlockSegment(std::uint16_t segment);

// Current lock count of the module's data segment.
int SegmentLockCount();

// Sets up a local heap of `bytes` bytes in the data segment; false when it
// does not fit.
bool LocalInit(std::uint16_t segment, std::size_t bytes);

// ---- Huge addressing --------------------------------------------------------

// Each 64 KiB of a huge address moves its selector by 1 << __AHSHIFT. On a
// flat address space the library adds displacements to byte addresses, so
// only code that shows segmented addresses needs it.
constexpr int __AHSHIFT = 3;

}  // namespace kernel
