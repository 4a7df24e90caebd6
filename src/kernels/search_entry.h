// The body of the four exported searches, compiled into each kernel set so
// that a search is one call: the exported function jumps to its kernel set's
// entry, which locks the pattern block, searches and unlocks with no call in
// between on its common path.
#pragma once

#include <cstdint>

#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"

namespace tarnik {
namespace {

// A kernel set K supplies, for each case mode and direction, its kernel,
// K::Search, and K::Quick, a test inlined into the entry that may settle the
// search before any call: an offset, or -1 to leave it to the kernel. A
// kernel returns the offset from text of the leftmost (forwards) or
// highest-starting (backwards) occurrence within text[0, n), or -1. The
// record is passed whole, so that a call carries three words in registers
// and each kernel picks out only what it reads.

// The search of a locked record. Forwards s is the region's first byte,
// backwards its last; either way the result is the address of the
// occurrence's first byte.
template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchRecord(const FINDSTRUCT& record, const char* s, std::int32_t slen) {
  const std::int64_t n = slen;
  if (n <= 0 || n < record.plen) return nullptr;
  const char* first = kBackward ? s - (n - 1) : s;
  const auto* text = reinterpret_cast<const unsigned char*>(first);
  if (const std::int64_t at = K::template Quick<kFolded, kBackward>(record, text, n); at >= 0) {
    return const_cast<LPSTR>(first + at);
  }
  // The empty pattern: at the start forwards, just past the end backwards.
  const std::int64_t at =
      record.plen == 0 ? (kBackward ? n : 0) : K::template Search<kFolded, kBackward>(record, text, n);
  return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
}

// Everything but the common case: a null region, a dead handle, a lock
// that the fast path cannot take.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline)) LPSTR SearchSlowly(HFIND hfind, const char* s, std::int32_t slen) {
  if (s == nullptr) return nullptr;
  const kernel::ScopedLock lock(hfind);
  if (lock.get() == nullptr) return nullptr;
  return SearchRecord<K, kFolded, kBackward>(*static_cast<const FINDSTRUCT*>(lock.get()), s, slen);
}

template <class K, bool kFolded, bool kBackward>
LPSTR SearchEntry(HFIND hfind, const char* s, std::int32_t slen) {
  std::atomic<kernel::HGLOBAL>* entry = kernel::detail::FreeEntry(hfind);
  if (entry == nullptr || s == nullptr) return SearchSlowly<K, kFolded, kBackward>(hfind, s, slen);
  const void* block = kernel::detail::LockIn(*entry, hfind);
  if (block == nullptr) return nullptr;
  const LPSTR hit = SearchRecord<K, kFolded, kBackward>(*static_cast<const FINDSTRUCT*>(block), s, slen);
  kernel::detail::UnlockIn(*entry, hfind);
  return hit;
}

template <class K>
constexpr KernelSet MakeKernelSet(const char* name) {
  return {name, SearchEntry<K, false, false>, SearchEntry<K, true, false>, SearchEntry<K, false, true>,
          SearchEntry<K, true, true>};
}

}  // namespace
}  // namespace tarnik
