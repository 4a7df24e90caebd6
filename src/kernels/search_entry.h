// The body of the four exported searches, compiled into each kernel set so
// that a search is one call: the exported function jumps to its kernel set's
// entry, which either jumps to a short pattern's kernel with the copy of its
// bytes made when it was prepared, or locks the pattern block, searches and
// unlocks with no call in between on its common path.
#pragma once

#include <cstdint>
#include <cstring>

#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"
#include "pattern_words.h"

namespace tarnik {
namespace {

// A kernel set K supplies, for each case mode and direction, its kernel,
// K::Search, which returns the offset from text of the leftmost (forwards)
// or highest-starting (backwards) occurrence within text[0, n), or -1. The
// record is passed whole, with its handle's word for the case mode (a long
// pattern's ranked filter), so that a call carries four words in registers
// and each kernel picks out only what it reads.
//
// A set with K::kCopiesShortPatterns searches patterns of 1 to
// kMaxFilterBytes bytes with K::Short<kFolded, kBackward, N>, which takes
// the pattern's bytes by value and the caller's region as the exported
// search does, and returns its result; K::Search then sees only longer
// patterns.

// The search of a locked record. Forwards s is the region's first byte,
// backwards its last; either way the result is the address of the
// occurrence's first byte. kLong: the record is longer than kMaxFilterBytes
// (in a set that copies shorter patterns, the entry keeps those apart with
// the empty one), so a region shorter than the pattern, empty or negative
// included, is one compare.
template <class K, bool kFolded, bool kBackward, bool kLong = false>
__attribute__((always_inline)) inline LPSTR SearchRecord(const FINDSTRUCT& record, const char* s, std::int32_t slen,
                                                         std::uint32_t ranked) {
  const std::int64_t n = slen;
  if (kLong ? n < record.plen : n <= 0 || n < record.plen) return nullptr;
  const char* first = kBackward ? s - (n - 1) : s;
  const auto* text = reinterpret_cast<const unsigned char*>(first);
  // The empty pattern: at the start forwards, just past the end backwards.
  const std::int64_t at = !kLong && record.plen == 0 ? (kBackward ? n : 0)
                                                     : K::template Search<kFolded, kBackward>(record, text, n, ranked);
  return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
}

template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchCopied(std::uint32_t bytes, int m, const char* s, std::int32_t slen) {
  // A table, not a switch: one indirect jump in place of a compare and a
  // branch for each length.
  using ShortSearch = LPSTR (*)(std::uint32_t, const char*, std::int32_t);
  static constexpr ShortSearch kByLength[] = {
      K::template Short<kFolded, kBackward, 1>, K::template Short<kFolded, kBackward, 2>,
      K::template Short<kFolded, kBackward, 3>, K::template Short<kFolded, kBackward, 4>};
  return kByLength[m - 1](bytes, s, slen);
}

// Whether the entry leaves a record to SearchShortLocked: an empty pattern,
// or a short one in a set that copies them.
template <class K>
__attribute__((always_inline)) inline bool IsShortOrEmpty(const FINDSTRUCT& record) {
  return K::kCopiesShortPatterns && record.plen <= kMaxFilterBytes;
}

// The search of a locked record of any length.
template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchLockedRecord(HFIND hfind, const FINDSTRUCT& record, const char* s,
                                                               std::int32_t slen) {
  if constexpr (K::kCopiesShortPatterns) {
    if (IsShortPattern(record)) {
      return SearchCopied<K, kFolded, kBackward>(PatternBytes<kFolded>(record), record.plen, s, slen);
    }
  }
  return SearchRecord<K, kFolded, kBackward>(record, s, slen, PatternWordOf<kFolded>(hfind));
}

// Everything but the common case: a null region, a dead handle, a lock
// that the fast path cannot take.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline)) LPSTR SearchSlowly(HFIND hfind, const char* s, std::int32_t slen) {
  if (s == nullptr) return nullptr;
  const kernel::ScopedLock lock(hfind);
  if (lock.get() == nullptr) return nullptr;
  const LPSTR hit =
      SearchLockedRecord<K, kFolded, kBackward>(hfind, *static_cast<const FINDSTRUCT*>(lock.get()), s, slen);
  KeepLearnedFilter<kFolded>(hfind);
  return hit;
}

// A long pattern's search holds the lock throughout: its kernels read the
// record's tables as they go. The kernel's arguments come first, so that
// the call to it moves no register, and the lock's entry and slot last,
// for the unlock; the handle is found from its slot only where the search
// learned a filter to keep (41 instructions a call with the handle's
// arguments first, 28 so: 64-byte lines 1.05x to 1.14x in seven kinds).
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline)) LPSTR SearchLocked(const FINDSTRUCT& record, const char* s, std::int32_t slen,
                                             std::uint32_t ranked, std::atomic<kernel::HGLOBAL>& entry,
                                             const kernel::detail::Slot& slot) {
  const LPSTR hit = SearchRecord<K, kFolded, kBackward, K::kCopiesShortPatterns>(record, s, slen, ranked);
  if (t_learnedFilter != 0) KeepLearnedFilter<kFolded>(kernel::detail::HandleAt(slot));
  kernel::detail::UnlockIn(entry, slot);
  return hit;
}

// A short pattern whose copy the entry did not find, but whose lock it
// took: the copy was withdrawn after the entry looked, as the handle was
// being freed; and the empty pattern. Kept apart, so that a long pattern's
// search carries none of it.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline, cold)) LPSTR SearchShortLocked(std::atomic<kernel::HGLOBAL>& entry, HFIND hfind,
                                                        const FINDSTRUCT& record, const char* s, std::int32_t slen) {
  const LPSTR hit = SearchLockedRecord<K, kFolded, kBackward>(hfind, record, s, slen);
  kernel::detail::UnlockIn(entry, hfind);
  return hit;
}

// The search of a locked record, from the entry: a jump to the search of
// its length.
template <class K, bool kFolded, bool kBackward>
__attribute__((always_inline)) inline LPSTR SearchLockedBlock(HFIND hfind, const char* s, std::int32_t slen,
                                                              std::atomic<kernel::HGLOBAL>& entry,
                                                              const kernel::detail::Slot& slot, const void* block,
                                                              std::uint32_t word) {
  const auto& record = *static_cast<const FINDSTRUCT*>(block);
  if (IsShortOrEmpty<K>(record)) return SearchShortLocked<K, kFolded, kBackward>(entry, hfind, record, s, slen);
  return SearchLocked<K, kFolded, kBackward>(record, s, slen, word, entry, slot);
}

// A block the entry found not live: a dead handle, or one that its
// allocator or a free in progress must settle. Kept apart with its call,
// so that the entry saves no register for it.
template <class K, bool kFolded, bool kBackward>
__attribute__((noinline, cold)) LPSTR SearchNotLive(HFIND hfind, const char* s, std::int32_t slen,
                                                    std::atomic<kernel::HGLOBAL>& entry, std::uint32_t state,
                                                    std::uint32_t word) {
  const void* block = kernel::detail::LockInNotLive(entry, hfind, state);
  if (block == nullptr) return nullptr;
  return SearchLockedBlock<K, kFolded, kBackward>(hfind, s, slen, entry, kernel::detail::SlotAt(hfind), block, word);
}

template <class K, bool kFolded, bool kBackward>
LPSTR SearchEntry(HFIND hfind, const char* s, std::int32_t slen) {
  std::uint32_t word = 0;
  if constexpr (K::kCopiesShortPatterns) {
    word = PatternWordOf<kFolded>(hfind);
    if (HoldsCopy(word) && s != nullptr) return SearchCopied<K, kFolded, kBackward>(word, LengthOf(word), s, slen);
  }
  std::atomic<kernel::HGLOBAL>* entry = kernel::detail::FreeEntry(hfind);
  if (entry == nullptr || s == nullptr) return SearchSlowly<K, kFolded, kBackward>(hfind, s, slen);
  std::uint32_t state;
  const kernel::detail::Slot& slot = kernel::detail::SlotAt(hfind);
  const void* block = kernel::detail::LockInIfLive(*entry, hfind, slot, state);
  if (block == nullptr) return SearchNotLive<K, kFolded, kBackward>(hfind, s, slen, *entry, state, word);
  return SearchLockedBlock<K, kFolded, kBackward>(hfind, s, slen, *entry, slot, block, word);
}

template <class K>
constexpr KernelSet MakeKernelSet(const char* name) {
  return {name, SearchEntry<K, false, false>, SearchEntry<K, true, false>, SearchEntry<K, false, true>,
          SearchEntry<K, true, true>};
}

}  // namespace
}  // namespace tarnik
