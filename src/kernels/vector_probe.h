// The vector probe and the comparisons every stage builds on.
//
// Probe<V, kFolded, N> tests N pattern bytes at a whole vector of
// consecutive alignments at once and gives one lane per alignment: the
// filter of every stage after the short patterns' own. CommonPrefix and
// ExaminedBeforeMismatch compare a candidate with the pattern, a vector at
// a time, and say how many bytes they examined, which the verifier charges
// to the guard.
//
// Each instruction set's source file defines its vector type V and includes
// the kernels (kernel_entries.h and the stages it includes); everything
// here has internal linkage, so each file gets its own copy compiled for
// its own instruction set and none can leak into another.
//
// Vector type V: Reg, kWidth, Load, Splat, Eq, And, Or, Mask, None (no lane
// set), FoldLetters, Half, the next narrower vector type, or void, and
// kMaskCostsMore, whether Mask costs more than None (see LanesOf); the
// 16-byte vectors also AnyCapital, the letter test of a folded pattern.
//
// Loads never reach outside the region: a vector of alignments is tested
// only when all of them are in range, and the last, partial block is tested
// by moving it back to end at the last alignment and masking off the lanes
// already seen. Fewer alignments than a vector goes to a narrower vector,
// then to a scalar loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "always_inline.h"
#include "case_fold.h"
#include "direction.h"
#include "filter_choice.h"
#include "group_set.h"
#include "kernels.h"
#include "scalar_compare.h"

namespace tarnik {
namespace {

constexpr unsigned char CaseBitOf(unsigned char folded) {
  return folded >= 'A' && folded <= 'Z' ? 0x20 : 0;
}

// The same as a table, for the probes' set-up: one load a byte where the
// range test took four (XML's 'de="' ignoring case, found every 185 bytes:
// 218 instructions a call in its kernel before, 199 now).
constexpr std::array<unsigned char, 256> MakeCaseBits() {
  std::array<unsigned char, 256> bits{};
  for (int b = 0; b < 256; ++b) bits[b] = CaseBitOf(static_cast<unsigned char>(b));
  return bits;
}
constexpr std::array<unsigned char, 256> kCaseBits = MakeCaseBits();

// Whether a text byte passes as a filter tests it against the pattern's
// byte b (folded, where the search ignores case).
constexpr bool PassesAs(unsigned char textByte, unsigned char b, bool folded) {
  return static_cast<unsigned char>(textByte | (folded ? CaseBitOf(b) : 0)) ==
         static_cast<unsigned char>(folded ? b | CaseBitOf(b) : b);
}

// Length of the common prefix of the m text bytes at `text` and the pattern
// bytes at `p` (text folded when kFolded; p is then already folded).
template <class V, bool kFolded>
std::size_t CommonPrefix(const unsigned char* text, const unsigned char* p, std::size_t m) {
  if constexpr (std::is_void_v<V>) {
    return ScalarCommonPrefix<kFolded>(text, p, 0, m);
  } else {
    constexpr std::size_t W = V::kWidth;
    if (m < W) return CommonPrefix<typename V::Half, kFolded>(text, p, m);
    const std::uint32_t all = static_cast<std::uint32_t>((std::uint64_t{1} << W) - 1);
    auto unequal = [&](std::size_t j) {
      typename V::Reg t = V::Load(text + j);
      if constexpr (kFolded) t = V::FoldLetters(t);
      return ~V::Mask(V::Eq(t, V::Load(p + j))) & all;
    };
    std::size_t j = 0;
    for (; j + W <= m; j += W) {
      if (const std::uint32_t d = unequal(j)) return j + static_cast<std::size_t>(__builtin_ctz(d));
    }
    if (j < m) {
      // The last chunk overlaps the one before; its first lanes matched.
      j = m - W;
      if (const std::uint32_t d = unequal(j)) return j + static_cast<std::size_t>(__builtin_ctz(d));
    }
    return m;
  }
}

// The highest lane set in a non-zero mask of lanes. An exclusive or: with
// LZCNT (the AVX2 set) a count and the or, without it one bit scan, where
// `31 - clz` cost two more.
TARNIK_INLINE int HighestLane(std::uint32_t lanes) { return 31 ^ __builtin_clz(lanes); }
TARNIK_INLINE int HighestLane(std::uint64_t lanes) { return 63 ^ __builtin_clzll(lanes); }

// The lanes of a vector of matches, one bit a lane, or 0. Where a vector
// type's mask costs more than its test for no lane (NEON builds it from
// several instructions), a vector without a lane skips the mask.
template <class V>
TARNIK_INLINE std::uint32_t LanesOf(typename V::Reg match) {
  if constexpr (V::kMaskCostsMore) {
    if (V::None(match)) return 0;
  }
  return V::Mask(match);
}

// Tests N filter bytes at W consecutive alignments. Ignoring case, a letter
// is tested by setting its case bit in the text byte first, which maps
// exactly its two cases onto the lower-case target; kOnlyFirstFolded tests
// the bytes after the first exactly, as bytes that are not letters.
template <class V, bool kFolded, int N, bool kOnlyFirstFolded = false>
class Probe {
 public:
  static constexpr bool kSieve = false;

  // Always inlined: out of line, a probe lives in memory and its loop
  // reloads its registers every step (0.8x the rate).
  //
  // Every choice of positions holds at least N (see FilterPositions), so
  // nothing is clamped before the first load.
  TARNIK_INLINE Probe(const Needle& needle, const FilterPositions& chosen) {
    for (int k = 0; k < N; ++k) {
      at_[k] = static_cast<std::uint16_t>(chosen.at[k]);
      const unsigned char b = needle.bytes[at_[k]];
      const unsigned char caseBit = kCaseBitEverywhere ? 0x20 : kCaseBits[b];
      target_[k] = V::Splat(kFolded ? b | caseBit : b);
      case_[kCaseBitEverywhere ? 0 : k] = V::Splat(caseBit);
    }
  }

  // One lane per alignment, all ones where every filter byte matches.
  TARNIK_INLINE typename V::Reg Match(const unsigned char* alignment) const {
    typename V::Reg all = Test(alignment, 0);
    for (int k = 1; k < N; ++k) all = V::And(all, Test(alignment, k));
    return all;
  }
  TARNIK_INLINE std::uint32_t At(const unsigned char* alignment) const { return LanesOf<V>(Match(alignment)); }
  // The pattern position of the first byte tested, whose loads a scan aligns.
  int Lead() const { return at_[0]; }

  // The matches at four consecutive vectors of alignments; false when none.
  TARNIK_INLINE bool Step(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = Match(alignment + k * V::kWidth);
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }

 private:
  // The wide filter, ignoring case, sets the case bit of every byte it
  // tests, letter or not: one register for all its positions, where one
  // each left its loop short of registers (0.7x). The pairs of other bytes
  // this lets through ('@' and '`') verification rejects.
  static constexpr bool kCaseBitEverywhere = kFolded && N > kMaxFilterBytes;

  TARNIK_INLINE typename V::Reg Test(const unsigned char* alignment, int k) const {
    typename V::Reg t = V::Load(alignment + at_[k]);
    if constexpr (kFolded) {
      if (!kOnlyFirstFolded || k == 0) t = V::Or(t, case_[kCaseBitEverywhere ? 0 : k]);
    }
    return V::Eq(t, target_[k]);
  }

  std::uint16_t at_[N];
  typename V::Reg target_[N], case_[kCaseBitEverywhere ? 1 : N];
};

// The lanes of the m <= V::kWidth bytes at `text` that differ from the
// pattern's at `p`, one vector load each. The pattern copies in the record
// are 257 bytes long, so reading a vector from their start stays inside
// the record.
template <class V, bool kFolded>
TARNIK_INLINE std::uint32_t DifferingLanes(const unsigned char* text, const unsigned char* p, std::size_t m) {
  typename V::Reg t = V::Load(text);
  if constexpr (kFolded) t = V::FoldLetters(t);
  // m <= 32: shifted in 64 bits, which needs no test for m = 32.
  const auto need = static_cast<std::uint32_t>((std::uint64_t{1} << m) - 1);
  return ~V::Mask(V::Eq(t, V::Load(p))) & need;
}

// How many bytes of the m at `text` a comparison with the pattern examined
// before it found them unequal, or 0 where they are equal: a count, so
// that the caller's counter stays in a register. `room` is how many text
// bytes from `text` lie in the region: a pattern no longer than a vector is
// compared in one load when the vector fits, reading past the candidate but
// not the region.
template <class V, bool kFolded>
std::int64_t ExaminedBeforeMismatch(const unsigned char* text, const unsigned char* p, std::size_t m,
                                    std::int64_t room) {
  if constexpr (!std::is_void_v<V>) {
    constexpr std::size_t W = V::kWidth;
    if (m <= W && room >= static_cast<std::int64_t>(W)) {
      const std::uint32_t differ = DifferingLanes<V, kFolded>(text, p, m);
      return differ == 0 ? 0 : __builtin_ctz(differ) + 1;
    }
    if (m < W) return ExaminedBeforeMismatch<typename V::Half, kFolded>(text, p, m, room);
  }
  const std::size_t same = CommonPrefix<V, kFolded>(text, p, m);
  return same == m ? 0 : static_cast<std::int64_t>(same) + 1;
}

}  // namespace
}  // namespace tarnik
