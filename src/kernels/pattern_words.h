// One word per handle value, written as its pattern is prepared, that its
// searches read before anything else:
//
// - for a pattern of 1 to kMaxFilterBytes bytes, a copy of its bytes, so
//   that its searches need neither the lock nor the record: where a short
//   pattern turns up every few hundred bytes, the lock and the loads
//   through the handle to the record's bytes were a large part of each
//   call;
// - for a longer one, the filter its vector searches start with, ranked
//   once here rather than in every call (filter_choice.h).
//
// Each case mode has one half, the exact one the low half. A pattern's
// bytes are never 0 (it is a C string), so a copy's first byte is not 0 and
// the copy also gives its length, where a ranked filter's first byte is.
// An empty pattern, a value not issued and a freed handle have the word 0.
// A search that runs while its handle is freed (a caller's error) finds
// what it would have found just before, or nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "filter_choice.h"
#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"

namespace tarnik {

extern std::atomic<std::uint64_t> g_patternWords[kernel::kMaxLiveBlocks + 1] TARNIK_KERNEL_INTERNAL;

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

// A pattern of 1 to kMaxFilterBytes bytes.
inline bool IsShortPattern(const FINDSTRUCT& record) { return record.plen - 1u < unsigned{kMaxFilterBytes}; }

template <bool kFolded>
std::uint32_t HalfWordOf(const FINDSTRUCT& record) {
  if (IsShortPattern(record)) return PatternBytes<kFolded>(record);
  if (record.plen == 0) return 0;
  const Needle needle = ForwardNeedle<kFolded>(record);
  return PackRankedFilter(needle, RankFilter<kFolded>(needle));
}

// Called as the pattern is prepared, before its handle is returned.
inline void PublishPatternWord(HFIND h, const FINDSTRUCT& record) {
  const std::uint64_t word = HalfWordOf<false>(record) | std::uint64_t{HalfWordOf<true>(record)} << 32;
  g_patternWords[h].store(word, std::memory_order_relaxed);
}

// Called before the handle is freed, so that no search after the free
// finds a copy.
inline void WithdrawPatternWord(HFIND h) { g_patternWords[h].store(0, std::memory_order_relaxed); }

// The half of h's word for one case mode.
template <bool kFolded>
__attribute__((always_inline)) inline std::uint32_t PatternWordOf(HFIND h) {
  const std::uint64_t word = g_patternWords[h].load(std::memory_order_relaxed);
  return static_cast<std::uint32_t>(kFolded ? word >> 32 : word);
}

// Keeps the filter that the search just made on h learned from its text
// (learned_filter.h) in h's half for the case mode, in place of the one it
// started with: only while the half still holds that one, so that a handle
// freed or prepared again meanwhile keeps its own word. A search that
// learned nothing pays a load and a branch.
template <bool kFolded>
__attribute__((noinline, cold)) void KeepLearnedFilterIn(HFIND h, std::uint64_t note) {
  const int shift = kFolded ? 32 : 0;
  const std::uint64_t from = (note & 0xFFFFFFFFu) << shift;
  const std::uint64_t to = (note >> 32) << shift;
  const std::uint64_t half = std::uint64_t{0xFFFFFFFFu} << shift;
  std::uint64_t word = g_patternWords[h].load(std::memory_order_relaxed);
  while ((word & half) == from &&
         !g_patternWords[h].compare_exchange_weak(word, (word & ~half) | to, std::memory_order_relaxed)) {
  }
}
template <bool kFolded>
__attribute__((always_inline)) inline void KeepLearnedFilter(HFIND h) {
  if (const std::uint64_t note = t_learnedFilter; note != 0) {
    t_learnedFilter = 0;
    KeepLearnedFilterIn<kFolded>(h, note);
  }
}

// Whether a half holds a short pattern's copy: its first byte in memory.
__attribute__((always_inline)) inline bool HoldsCopy(std::uint32_t half) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return (half & 0xFF) != 0;
#else
  return (half >> 24) != 0;
#endif
}

// The length of a copy: its bytes that are not 0 all come first in memory,
// so the last of them is the highest byte set (little-endian) or the
// lowest. The highest bit set is one bit scan, an exclusive or written so.
__attribute__((always_inline)) inline int LengthOf(std::uint32_t bytes) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 1 + ((31 ^ __builtin_clz(bytes)) >> 3);
#else
  return kMaxFilterBytes - (__builtin_ctz(bytes) >> 3);
#endif
}

}  // namespace tarnik
