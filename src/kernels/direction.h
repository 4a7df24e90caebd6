// A search's direction, a type that every stage takes as a parameter, so
// that each stage is written once for both.
//
// Forwards a stage walks up from the region's start and answers with the
// lowest matching alignment; backwards it walks down from the region's end
// and answers with the highest. Either way it keeps a frontier: forwards
// the lowest alignment not yet searched, backwards the one above the
// highest not yet searched. The alignments left lie beyond the frontier,
// between it and the far end of the region's `count` alignments; a block
// of them next to the frontier is what a step tests, and lanes count up
// from the block's base whichever way the search goes.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "always_inline.h"

namespace tarnik {
namespace {

// Lanes 0 to k - 1, and lanes width - k to width - 1, of a vector of
// `width` lanes; 0 < k < width <= 32 where a vector's lanes are masked.
constexpr std::uint32_t LowLanes(std::int64_t k) { return (std::uint32_t{1} << k) - 1; }
constexpr std::uint32_t HighLanes(std::int64_t k, std::int64_t width) {
  return ~((std::uint32_t{1} << (width - k)) - 1);
}

struct Forwards {
  static constexpr bool kBackward = false;
  // The frontier of a search of the whole region.
  static constexpr std::int64_t Start(std::int64_t) { return 0; }
  // The alignments beyond the frontier, and those behind it.
  static constexpr std::int64_t Left(std::int64_t frontier, std::int64_t count) { return count - frontier; }
  static constexpr std::int64_t Done(std::int64_t frontier, std::int64_t) { return frontier; }
  // The alignments the frontier has passed since it stood at `start`.
  static constexpr std::int64_t Walked(std::int64_t start, std::int64_t frontier) { return frontier - start; }
  // The base of the `size` alignments next beyond the frontier, and the
  // frontier moved past them.
  static constexpr std::int64_t Next(std::int64_t frontier, std::int64_t) { return frontier; }
  static constexpr std::int64_t Past(std::int64_t frontier, std::int64_t size) { return frontier + size; }
  // The address of that block, reckoned from the frontier's: a search
  // whose frontier starts at the region's end loads its first block
  // without waiting for the region's start to be worked out.
  static constexpr const unsigned char* BlockAt(const unsigned char* text, std::int64_t frontier, std::int64_t) {
    return text + frontier;
  }
  // The frontier just before, and just past, the block of `size` at `base`.
  static constexpr std::int64_t Before(std::int64_t base, std::int64_t) { return base; }
  static constexpr std::int64_t PastBlock(std::int64_t base, std::int64_t size) { return base + size; }
  // Whether a block's base has reached the alignment `mark`.
  static constexpr bool Reached(std::int64_t base, std::int64_t mark) { return base >= mark; }
  // A mark that no block reaches.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  // The k-th of `parts` blocks of a step, in the order the search meets them.
  static constexpr int Nth(int k, int) { return k; }
  // The lanes of a block that lie nearest the frontier, and farthest.
  static constexpr std::uint32_t NearLanes(std::int64_t k, std::int64_t) { return LowLanes(k); }
  static constexpr std::uint32_t FarLanes(std::int64_t k, std::int64_t width) { return HighLanes(k, width); }
  // The block of `width` alignments that ends the region.
  static constexpr std::int64_t LastBlock(std::int64_t count, std::int64_t width) { return count - width; }
  // The last frontier with a block of `size` alignments beyond it, and
  // whether a frontier has not passed it.
  static constexpr std::int64_t LastFrontier(std::int64_t count, std::int64_t size) { return count - size; }
  static constexpr bool Within(std::int64_t frontier, std::int64_t last) { return frontier <= last; }
  // How far the frontier moves to bring the loads of `lead`, the byte an
  // alignment's test loads first at the frontier, to a W-byte boundary:
  // 1 to W, a boundary at the frontier counting as the next one's.
  template <std::int64_t W>
  TARNIK_INLINE static std::int64_t ToBoundary(const unsigned char* lead) {
    return W - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(lead) & (W - 1));
  }
  // The first lane met of a non-zero mask.
  TARNIK_INLINE static int FirstMet(std::uint64_t lanes) { return __builtin_ctzll(lanes); }
};

struct Backwards {
  static constexpr bool kBackward = true;
  static constexpr std::int64_t Start(std::int64_t count) { return count; }
  static constexpr std::int64_t Left(std::int64_t frontier, std::int64_t) { return frontier; }
  static constexpr std::int64_t Done(std::int64_t frontier, std::int64_t count) { return count - frontier; }
  static constexpr std::int64_t Walked(std::int64_t start, std::int64_t frontier) { return start - frontier; }
  static constexpr std::int64_t Next(std::int64_t frontier, std::int64_t size) { return frontier - size; }
  static constexpr std::int64_t Past(std::int64_t frontier, std::int64_t size) { return frontier - size; }
  static constexpr const unsigned char* BlockAt(const unsigned char* text, std::int64_t frontier, std::int64_t size) {
    return text + frontier - size;
  }
  static constexpr std::int64_t Before(std::int64_t base, std::int64_t size) { return base + size; }
  static constexpr std::int64_t PastBlock(std::int64_t base, std::int64_t) { return base; }
  static constexpr bool Reached(std::int64_t base, std::int64_t mark) { return base <= mark; }
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  static constexpr int Nth(int k, int parts) { return parts - 1 - k; }
  static constexpr std::uint32_t NearLanes(std::int64_t k, std::int64_t width) { return HighLanes(k, width); }
  static constexpr std::uint32_t FarLanes(std::int64_t k, std::int64_t) { return LowLanes(k); }
  static constexpr std::int64_t LastBlock(std::int64_t, std::int64_t) { return 0; }
  static constexpr std::int64_t LastFrontier(std::int64_t, std::int64_t size) { return size; }
  static constexpr bool Within(std::int64_t frontier, std::int64_t last) { return frontier >= last; }
  template <std::int64_t W>
  TARNIK_INLINE static std::int64_t ToBoundary(const unsigned char* lead) {
    return static_cast<std::int64_t>((reinterpret_cast<std::uintptr_t>(lead) - 1) & (W - 1)) + 1;
  }
  // An exclusive or, which the compiler makes one bit scan, where 63 - clz
  // cost two more instructions.
  TARNIK_INLINE static int FirstMet(std::uint64_t lanes) { return 63 ^ __builtin_clzll(lanes); }
};

// The verifier's work in the search's order: the first candidate met that
// matches, and the fallback beyond the frontier.
template <class Dir, class Verifying>
TARNIK_INLINE std::int64_t VerifyInOrder(Verifying& verify, std::int64_t base, std::uint64_t lanes) {
  if constexpr (Dir::kBackward) return verify.Last(base, lanes);
  return verify.First(base, lanes);
}
template <class Dir, class Verifying>
TARNIK_INLINE std::int64_t VerifyStepInOrder(Verifying& verify, std::int64_t base, std::uint64_t lanes) {
  if constexpr (Dir::kBackward) return verify.LastInStep(base, lanes);
  return verify.FirstInStep(base, lanes);
}
template <class Dir, class Verifying>
TARNIK_INLINE std::int64_t FallbackBeyond(const Verifying& verify, std::int64_t frontier) {
  if constexpr (Dir::kBackward) return verify.FallbackBelow(frontier);
  return verify.FallbackFrom(frontier);
}

template <bool kBackward>
using DirectionOf = std::conditional_t<kBackward, Backwards, Forwards>;

}  // namespace
}  // namespace tarnik
