// The body of the four exported searches, compiled into each kernel set so
// that a search is one call: the exported function jumps to its kernel set's
// entry, which locks the pattern block, and either copies a short pattern,
// unlocks and jumps to its kernel, or searches and unlocks with no call in
// between on its common path.
#pragma once

#include <cstdint>
#include <cstring>

#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"

namespace tarnik {
namespace {

// A kernel set K supplies, for each case mode and direction, its kernel,
// K::Search, which returns the offset from text of the leftmost (forwards)
// or highest-starting (backwards) occurrence within text[0, n), or -1. The
// record is passed whole, so that a call carries three words in registers
// and each kernel picks out only what it reads.
//
// A set with K::kCopiesShortPatterns searches patterns of 1 to
// kMaxFilterBytes bytes with K::Short<kFolded, kBackward, N>, which takes
// the pattern's bytes by value and the caller's region as the exported
// search does, and returns its result; K::Search then sees only longer
// patterns.

// The search of a locked record. Forwards s is the region's first byte,
// backwards its last; either way the result is the address of the
// occurrence's first byte.
template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchRecord(const FINDSTRUCT& record, const char* s, std::int32_t slen) {
  const std::int64_t n = slen;
  if (n <= 0 || n < record.plen) return nullptr;
  const char* first = kBackward ? s - (n - 1) : s;
  const auto* text = reinterpret_cast<const unsigned char*>(first);
  // The empty pattern: at the start forwards, just past the end backwards.
  const std::int64_t at =
      record.plen == 0 ? (kBackward ? n : 0) : K::template Search<kFolded, kBackward>(record, text, n);
  return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
}

// A pattern of 1 to kMaxFilterBytes bytes, which a set that copies short
// patterns searches with K::Short.
inline bool IsShortPattern(const FINDSTRUCT& record) { return record.plen - 1u < unsigned{kMaxFilterBytes}; }

// The bytes a short pattern's search reads, in one register. The record
// holds more than kMaxFilterBytes bytes of each copy, so the load stays
// inside it whatever the pattern's length.
template <bool kFolded>
std::uint32_t PatternBytes(const FINDSTRUCT& record) {
  static_assert(sizeof(std::uint32_t) == kMaxFilterBytes);
  std::uint32_t bytes;
  std::memcpy(&bytes, kFolded ? record.pIC : record.p, sizeof bytes);
  return bytes;
}

template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchCopied(std::uint32_t bytes, std::uint16_t m, const char* s,
                                                         std::int32_t slen) {
  switch (m) {
    case 1:
      return K::template Short<kFolded, kBackward, 1>(bytes, s, slen);
    case 2:
      return K::template Short<kFolded, kBackward, 2>(bytes, s, slen);
    case 3:
      return K::template Short<kFolded, kBackward, 3>(bytes, s, slen);
    default:
      return K::template Short<kFolded, kBackward, 4>(bytes, s, slen);
  }
}

// Everything but the common case: a null region, a dead handle, a lock
// that the fast path cannot take.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline)) LPSTR SearchSlowly(HFIND hfind, const char* s, std::int32_t slen) {
  if (s == nullptr) return nullptr;
  const kernel::ScopedLock lock(hfind);
  if (lock.get() == nullptr) return nullptr;
  const auto& record = *static_cast<const FINDSTRUCT*>(lock.get());
  if constexpr (K::kCopiesShortPatterns) {
    if (IsShortPattern(record)) {
      return SearchCopied<K, kFolded, kBackward>(PatternBytes<kFolded>(record), record.plen, s, slen);
    }
  }
  return SearchRecord<K, kFolded, kBackward>(record, s, slen);
}

// A long pattern's search holds the lock throughout: its kernels read the
// record's tables as they go.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline)) LPSTR SearchLocked(std::atomic<kernel::HGLOBAL>& entry, HFIND hfind,
                                             const FINDSTRUCT& record, const char* s, std::int32_t slen) {
  const LPSTR hit = SearchRecord<K, kFolded, kBackward>(record, s, slen);
  kernel::detail::UnlockIn(entry, hfind);
  return hit;
}

// Where the unlock found the block being freed: the release is a call, and
// kept here, the entry keeps nothing across a call and needs no frame.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline, cold)) LPSTR ReleaseThenSearchCopied(HFIND hfind, std::uint32_t bytes, std::uint16_t m,
                                                              const char* s, std::int32_t slen) {
  kernel::detail::ReleaseIfLast(hfind);
  return SearchCopied<K, kFolded, kBackward>(bytes, m, s, slen);
}

template <class K, bool kFolded, bool kBackward>
LPSTR SearchEntry(HFIND hfind, const char* s, std::int32_t slen) {
  std::atomic<kernel::HGLOBAL>* entry = kernel::detail::FreeEntry(hfind);
  if (entry == nullptr || s == nullptr) return SearchSlowly<K, kFolded, kBackward>(hfind, s, slen);
  const void* block = kernel::detail::LockIn(*entry, hfind);
  if (block == nullptr) return nullptr;
  const auto& record = *static_cast<const FINDSTRUCT*>(block);
  if constexpr (K::kCopiesShortPatterns) {
    if (IsShortPattern(record)) {
      // The search that follows reads only the copy: one that runs while
      // the handle is freed finds what it would have found just before.
      const std::uint32_t bytes = PatternBytes<kFolded>(record);
      const std::uint16_t m = record.plen;
      if (kernel::detail::UnlockFindsDying(*entry, hfind)) {
        return ReleaseThenSearchCopied<K, kFolded, kBackward>(hfind, bytes, m, s, slen);
      }
      return SearchCopied<K, kFolded, kBackward>(bytes, m, s, slen);
    }
  }
  return SearchLocked<K, kFolded, kBackward>(*entry, hfind, record, s, slen);
}

template <class K>
constexpr KernelSet MakeKernelSet(const char* name) {
  return {name, SearchEntry<K, false, false>, SearchEntry<K, true, false>, SearchEntry<K, false, true>,
          SearchEntry<K, true, true>};
}

}  // namespace
}  // namespace tarnik
