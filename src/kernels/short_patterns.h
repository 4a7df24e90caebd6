// A copy of every live handle's pattern of 1 to kMaxFilterBytes bytes, made
// when the pattern is prepared, so that its searches need neither the lock
// nor the record: where a short pattern turns up every few hundred bytes,
// the lock and the loads through the handle to the record's bytes were a
// large part of each call.
//
// One word per handle value: the exact bytes in its low half and the folded
// ones in its high half, each 0 past the pattern's end. A pattern's bytes
// are never 0 (it is a C string), so the copy also gives its length, and 0
// means "no copy": a longer or empty pattern, a value not issued, or a
// handle freed. A search that runs while its handle is freed (a caller's
// error) finds what it would have found just before, or nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"

namespace tarnik {

extern std::atomic<std::uint64_t> g_shortPatterns[kernel::kMaxLiveBlocks + 1] TARNIK_KERNEL_INTERNAL;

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

// Called as the pattern is prepared, before its handle is returned.
inline void PublishShortPattern(HFIND h, const FINDSTRUCT& record) {
  const std::uint64_t word =
      IsShortPattern(record) ? PatternBytes<false>(record) | std::uint64_t{PatternBytes<true>(record)} << 32 : 0;
  g_shortPatterns[h].store(word, std::memory_order_relaxed);
}

// Called before the handle is freed, so that no search after the free
// finds a copy.
inline void WithdrawShortPattern(HFIND h) { g_shortPatterns[h].store(0, std::memory_order_relaxed); }

// The copy of h's pattern for one case mode, or 0.
template <bool kFolded>
__attribute__((always_inline)) inline std::uint32_t ShortPatternOf(HFIND h) {
  const std::uint64_t word = g_shortPatterns[h].load(std::memory_order_relaxed);
  return static_cast<std::uint32_t>(kFolded ? word >> 32 : word);
}

// The length of a non-zero copy: its bytes that are not 0 all come first
// in memory, so the last of them is the highest byte set (little-endian)
// or the lowest. The highest bit set is one bit scan, an exclusive or
// written so.
__attribute__((always_inline)) inline int LengthOf(std::uint32_t bytes) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 1 + ((31 ^ __builtin_clz(bytes)) >> 3);
#else
  return kMaxFilterBytes - (__builtin_ctz(bytes) >> 3);
#endif
}

}  // namespace tarnik
