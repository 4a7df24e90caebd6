// The vector kernels: a candidate filter that tests two rare pattern bytes
// at a whole vector of alignments at once, then verifies each candidate.
// Patterns of up to four bytes are tested whole, with nothing to verify.
//
// Each instruction set's source file defines its vector type and includes
// this file; everything here has internal linkage, so each file gets its own
// copy compiled for its own instruction set and none can leak into another.
//
// Vector type V: Reg, kWidth, Load, Splat, Eq, And, Or, Mask, None (no lane
// set), FoldLetters, and Half, the next narrower vector type, or void.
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

#include "case_fold.h"
#include "filter_choice.h"
#include "group_set.h"
#include "kernels.h"
#include "scalar_compare.h"

namespace tarnik {
namespace {

constexpr unsigned char CaseBitOf(unsigned char folded) {
  return folded >= 'A' && folded <= 'Z' ? 0x20 : 0;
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

// The probes' small functions run in the innermost loops, where a call
// would spill every vector register: they are always inlined.
#define TARNIK_INLINE __attribute__((always_inline)) inline
// The same for a lambda, whose attribute follows its parameters.
#define TARNIK_INLINE_LAMBDA __attribute__((always_inline))

// The highest lane set in a non-zero mask of lanes. Written with an
// exclusive or, which the compiler makes one bit scan: `31 - clz` inside a
// longer sum became a scan, an exclusive or and a subtraction, on the path
// to every occurrence a backward search finds.
TARNIK_INLINE int HighestLane(std::uint32_t lanes) { return 31 ^ __builtin_clz(lanes); }
TARNIK_INLINE int HighestLane(std::uint64_t lanes) { return 63 ^ __builtin_clzll(lanes); }

// Tests N filter bytes at W consecutive alignments. Ignoring case, a letter
// is tested by setting its case bit in the text byte first, which maps
// exactly its two cases onto the lower-case target.
template <class V, bool kFolded, int N>
class Probe {
 public:
  static constexpr bool kSieve = false;

  // Always inlined: built out of line, a probe lives in memory, and the
  // loop that tests it reloads its registers from there every step (when
  // other code added to this file made the compiler stop inlining it, the
  // backward search ignoring case ran at 0.8x for two bytes).
  //
  // Every choice of positions holds at least N (see FilterPositions).
  // Clamping the index here instead put a chain of five dependent
  // instructions before the first byte a search loads.
  TARNIK_INLINE Probe(const Needle& needle, const FilterPositions& chosen) {
    for (int k = 0; k < N; ++k) {
      at_[k] = static_cast<std::uint16_t>(chosen.at[k]);
      const unsigned char b = needle.bytes[at_[k]];
      const unsigned char caseBit = kCaseBitEverywhere ? 0x20 : CaseBitOf(b);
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
  TARNIK_INLINE std::uint32_t At(const unsigned char* alignment) const { return V::Mask(Match(alignment)); }
  // The pattern position of the first byte tested, whose loads a scan aligns.
  int Lead() const { return at_[0]; }

  // The matches at four consecutive vectors of alignments; false when none.
  TARNIK_INLINE bool Step(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = Match(alignment + k * V::kWidth);
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }

 private:
  // The wide filter, ignoring case, sets the case bit of every byte it
  // tests, letter or not: one register for all its positions rather than
  // one each, which left its loop short of registers (DNA-like text ignoring
  // case at 0.7x the exact search). It lets through a few pairs of other
  // bytes as well, such as '@' and '`', which verification rejects.
  static constexpr bool kCaseBitEverywhere = kFolded && N > kMaxFilterBytes;

  TARNIK_INLINE typename V::Reg Test(const unsigned char* alignment, int k) const {
    typename V::Reg t = V::Load(alignment + at_[k]);
    if constexpr (kFolded) t = V::Or(t, case_[kCaseBitEverywhere ? 0 : k]);
    return V::Eq(t, target_[k]);
  }

  std::uint16_t at_[N];
  typename V::Reg target_[N], case_[kCaseBitEverywhere ? 1 : N];
};

// How many bytes of the m at `text` a comparison with the pattern examined
// before it found them unequal, or 0 where they are equal. A count rather
// than a flag and a counter passed by reference, which put the caller's
// counter in memory. `room` is how many text bytes from `text` lie in the
// region: a pattern no longer than a vector is compared in one load when
// the vector fits, reading past the candidate but not the region.
template <class V, bool kFolded>
std::int64_t ExaminedBeforeMismatch(const unsigned char* text, const unsigned char* p, std::size_t m,
                                    std::int64_t room) {
  if constexpr (!std::is_void_v<V>) {
    constexpr std::size_t W = V::kWidth;
    if (m <= W && room >= static_cast<std::int64_t>(W)) {
      // The pattern copies in the record are 257 bytes long, so reading a
      // vector from their start stays inside the record.
      typename V::Reg t = V::Load(text);
      if constexpr (kFolded) t = V::FoldLetters(t);
      const std::uint32_t need = m == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << m) - 1;
      const std::uint32_t differ = ~V::Mask(V::Eq(t, V::Load(p))) & need;
      return differ == 0 ? 0 : __builtin_ctz(differ) + 1;
    }
    if (m < W) return ExaminedBeforeMismatch<typename V::Half, kFolded>(text, p, m, room);
  }
  const std::size_t same = CommonPrefix<V, kFolded>(text, p, m);
  return same == m ? 0 : static_cast<std::int64_t>(same) + 1;
}

// The offset from text of its first W-byte boundary above text, at most W.
template <std::int64_t W>
TARNIK_INLINE std::int64_t AlignedAbove(const unsigned char* text) {
  return W - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(text) & (W - 1));
}
// The offset from text of the last W-byte boundary at or below text + end,
// more than end - W.
template <std::int64_t W>
TARNIK_INLINE std::int64_t AlignedBelow(const unsigned char* text, std::int64_t end) {
  return end - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(text + end) & (W - 1));
}

// What a search carries from one filter to the next: the work the earlier
// ones spent on failed candidates, which the guard keeps counting, so that
// a hostile text pays the allowance once, not once per filter; and, while
// the filter tests the pattern's ends, the alignment from which (forwards)
// or below which (backwards) it ranks the bytes for a better one. Two
// words, so that it travels in registers (a third field put it on the
// stack and cost a search finding a 5-byte pattern early 2%).
struct Carried {
  std::int64_t work = 0;
  std::int64_t rankAt = -1;
};

// Verifies candidates and keeps count of the work spent on failed ones.
template <class V, bool kFolded>
class Verifier {
 public:
  Verifier(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t work)
      : needle_{needle.bytes, needle.length, 0, needle.shift}, text_(text), n_(n), work_(work) {}

  bool Matches(std::int64_t at) {
    const std::int64_t examined =
        ExaminedBeforeMismatch<V, kFolded>(text_ + at, needle_.bytes, needle_.length, n_ - at);
    work_ += examined;
    return examined == 0;
  }
  // The first candidate of `mask` (lanes from base) that matches, or -1.
  std::int64_t First(std::int64_t base, std::uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const std::int64_t at = base + __builtin_ctzll(mask);
      if (Matches(at)) return at;
    }
    return -1;
  }
  // The last candidate of `mask` that matches, or -1.
  std::int64_t Last(std::int64_t base, std::uint64_t mask) {
    while (mask != 0) {
      const int lane = HighestLane(mask);
      if (Matches(base + lane)) return base + lane;
      mask &= ~(std::uint64_t{1} << lane);
    }
    return -1;
  }
  // The same for the candidates of a filter's steps, where a hostile text
  // crowds them. Only there: in the filters' other calls the test made the
  // compiler stop inlining the verifier, which cost a search per 64-byte
  // line 5 ns.
  std::int64_t FirstInStep(std::int64_t base, std::uint64_t mask) {
    return Count(mask) >= kCrowdedLanes ? FirstRulingOut(base, mask) : First(base, mask);
  }
  std::int64_t LastInStep(std::int64_t base, std::uint64_t mask) {
    return Count(mask) >= kCrowdedLanes ? LastRulingOut(base, mask) : Last(base, mask);
  }
  // Whether failed candidates have cost more than the text the whole search
  // has passed allows: the work of earlier filters counts, and so does
  // their text.
  bool OverBudget(std::int64_t passed) const {
    return work_ > kGuardAllowance + kGuardBytesPerTextByte * passed;
  }
  std::int64_t Work() const { return work_; }
  // The fallback search over the alignments from `from` on.
  std::int64_t FallbackFrom(std::int64_t from) const {
    if (n_ - from < needle_.length) return -1;
    const std::int64_t r = FallbackFind(needle_, text_ + from, n_ - from, kFolded);
    return r < 0 ? -1 : from + r;
  }
  // The fallback search over the alignments below `end`.
  std::int64_t FallbackBelow(std::int64_t end) const {
    if (end <= 0) return -1;
    return FallbackRFind(needle_, text_, end - 1 + needle_.length, kFolded);
  }

 private:
  // A candidate that fails on a text byte the pattern lacks rules out every
  // other alignment that spans that byte. Where the text holds the
  // pattern's bytes everywhere but a few places, every lane of a step is a
  // candidate that fails on one of those, and verifying each cost a search
  // of such a text half a microsecond before the guard handed it to the
  // Boyer-Moore loop, which leaps from one of those places to the next.
  // The lanes ruled out are charged to the guard as the work of verifying
  // them, so that it hands over as soon as it did. Only crowded masks look
  // the byte up: in other texts the lookup after each failed candidate,
  // which rules out nothing there, cost DNA-like 256-byte searches 5%.
  // (Both directions' tables hold the pattern's length exactly for the
  // bytes it lacks.)
  static constexpr int kCrowdedLanes = 16;
  __attribute__((noinline)) std::int64_t FirstRulingOut(std::int64_t base, std::uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const int lane = __builtin_ctzll(mask);
      const std::int64_t same = SameBeforeFailing(base + lane);
      if (same < 0) return base + lane;
      // The alignments above this one up to the byte it failed on span
      // that byte: many only where it failed late. Each would have failed
      // there, no later than this one.
      if (same < kRulesOutFrom || !Lacked(base + lane + same)) continue;
      const std::uint64_t lanes = mask & LanesUpTo(lane + same) & ~LanesUpTo(lane);
      mask &= ~lanes;
      work_ += Count(lanes) * (same + 1);
    }
    return -1;
  }
  __attribute__((noinline)) std::int64_t LastRulingOut(std::int64_t base, std::uint64_t mask) {
    while (mask != 0) {
      const int lane = HighestLane(mask);
      const std::int64_t same = SameBeforeFailing(base + lane);
      if (same < 0) return base + lane;
      mask &= ~(std::uint64_t{1} << lane);
      // The alignments below this one down to a pattern's length below the
      // byte it failed on span that byte: many where it failed early. The
      // k-th below would have failed there k bytes later than this one.
      if (same + kRulesOutFrom > needle_.length || !Lacked(base + lane + same)) continue;
      const std::uint64_t lanes = mask & LanesUpTo(lane - 1) & ~LanesUpTo(lane + same - needle_.length);
      const std::int64_t count = Count(lanes);
      mask &= ~lanes;
      work_ += count * (same + 1) + count * (count + 1) / 2;
    }
    return -1;
  }
  // How many bytes of the candidate matched before the one it failed on,
  // or -1 where it matches.
  std::int64_t SameBeforeFailing(std::int64_t at) {
    const std::int64_t before = work_;
    return Matches(at) ? -1 : work_ - before - 1;
  }
  bool Lacked(std::int64_t byte) const { return needle_.shift[TextByte<kFolded>(text_[byte])] == needle_.length; }
  // A lacked byte is looked up where it rules out at least this many lanes.
  static constexpr std::int64_t kRulesOutFrom = std::is_void_v<V> ? 64 : V::kWidth;
  // Lanes 0 to `last`: none when it is negative, all from 63.
  static std::uint64_t LanesUpTo(std::int64_t last) {
    if (last < 0) return 0;
    return last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
  }
  static int Count(std::uint64_t lanes) { return __builtin_popcountll(lanes); }

  // A copy, so that a search whose needle is in registers keeps it there
  // (a hit every 100 bytes of English 0.97x the time). Copied field by
  // field, not whole: where the caller has just stored the needle to pass
  // it, a copy made with one wide load waited for those narrower stores to
  // reach the cache (a 64-byte line's search took 2 ns more).
  Needle needle_;
  const unsigned char* text_;
  std::int64_t n_;
  std::int64_t work_;
};

// Counts candidates, to tell when the filter lets too many through, and
// the steps it passes whose confirming bytes then leave none: a filter
// that passes most steps (three letters of DNA-like text ignoring case)
// leaves its confirming bytes to do the filtering, testing them and its own
// at every step, though few candidates are left to count; it widens too.
class Density {
 public:
  explicit Density(std::int64_t stepBytes) : stepBytes_(stepBytes) {}
  void Add(std::uint64_t mask) { seen_ += __builtin_popcountll(mask); }
  void AddUnconfirmed() { ++unconfirmed_; }
  bool Dense(std::int64_t passed) const {
    return passed >= 4096 && (seen_ * kDenseCandidateSpacing > passed || unconfirmed_ * 2 * stepBytes_ > passed);
  }

 private:
  std::int64_t stepBytes_;
  std::int64_t seen_ = 0;
  std::int64_t unconfirmed_ = 0;
};

// The lanes of two consecutive vectors of alignments as one word, taken
// into general registers at once: the verification that follows may call
// out, and no vector register survives a call.
template <class V>
TARNIK_INLINE std::uint64_t LanePair(typename V::Reg first, typename V::Reg second) {
  return V::Mask(first) | std::uint64_t{V::Mask(second)} << V::kWidth;
}

template <bool kFolded>
bool ScalarProbe(const Needle& needle, const FilterPositions& chosen, const unsigned char* alignment) {
  for (int k = 0; k < chosen.count; ++k) {
    const unsigned char b = needle.bytes[chosen.at[k]];
    if (static_cast<unsigned char>(alignment[chosen.at[k]] | (kFolded ? CaseBitOf(b) : 0)) !=
        static_cast<unsigned char>(kFolded ? b | CaseBitOf(b) : b)) {
      return false;
    }
  }
  return true;
}

// How many filter bytes a filter of N bytes hands over to when its
// candidates come too densely.
constexpr int NextFilterWidth(int n) { return n == 1 ? 2 : kMaxFilterBytes; }

// Narrows a step's matches by the confirming bytes; false when none is left.
template <class V, bool kFolded>
TARNIK_INLINE bool Confirm(const Probe<V, kFolded, 2>& confirm, const unsigned char* alignment, typename V::Reg (&match)[4]) {
  for (int k = 0; k < 4; ++k) match[k] = V::And(match[k], confirm.Match(alignment + k * V::kWidth));
  return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
}

// Whether any of the chosen bytes of a folded pattern is a letter. Where
// none is, the filter tests them exactly, which is the same test with one
// instruction less per byte; the candidates are still verified ignoring
// case. Ranked bytes are mostly not letters in binary data, where a folded
// filter ran at 0.9x the exact one.
inline bool AnyLetterChosen(const Needle& needle, const FilterPositions& chosen, int used) {
  bool any = false;
  for (int k = 0; k < kWideFilterBytes; ++k) {
    any |= k < used && k < chosen.count && CaseBitOf(needle.bytes[chosen.at[k]]) != 0;
  }
  return any;
}

// The search from `from` on (backwards: below `end`) with the two pattern
// bytes ranked rarest; defined below, with the ranking.
template <class V, bool kFolded>
std::int64_t RankedFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t from,
                        std::int64_t work);
template <class V, bool kFolded>
std::int64_t RankedRFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t end,
                         std::int64_t work);

// Long patterns in long regions sample the text: one 8-byte group every
// s = m - 7 bytes, tested against the set of the pattern's groups. The
// alignments [lo, lo + s) (backwards: [hi - s, hi)) all span the group
// that starts at lo + s - 1 (hi - 1) whole, so where the set lacks that
// group none of them holds an occurrence, and only where it may hold it
// are they filtered and verified as any other search's. The scan reads 8
// bytes in every s, and where samples lie more than a cache line apart
// (and are prefetched), it outruns the ranked filter, which reads every
// byte and verifies what its two bytes let through: patterns sampled from
// English and random binary text, all occurrences, 96 bytes 1.06x and
// 1.13x, 112 bytes 1.14x and 1.21x, 128 bytes 1.14x to 1.20x forwards;
// 80 bytes 0.98x to 1.04x, 64 bytes 0.92x to 0.95x. A 256-byte pattern
// that English or DNA-like text lacks is scanned at 1.2x to 1.8x memchr's
// rate over the same text; at 128 bytes, where the ranked filter tests a
// byte the text lacks alone, at about the same rate either way.
constexpr std::uint16_t kSampledFrom = 96;
// Shorter patterns sample where even the four-byte filter passes densely
// (a text of few distinct bytes, where candidates fail after a byte or two
// of verification each), from 24 bytes, where samples lie 17 bytes apart:
// there the groups rule out more for their cost than any filter does (in
// DNA-like text of 4 letters, 32-byte patterns 2.7x as fast as the four
// bytes, 64 to 256 bytes 5x to 6x). Below that the filter widens to eight
// bytes instead, which is faster there (16.5 GB/s at 16 bytes, where the
// samples ran at 8.9, and 2x the four bytes at 8 to 12).
constexpr std::uint16_t kSampledFromWhenDense = 24;
// Building the set costs about as much as scanning 16 KB of text, so it
// takes the ranked search's place, past the near zone where a frequent
// pattern turns up before the set pays, in a region with this many
// alignments left.
constexpr std::int64_t kSampledRegion = 64 * 1024;

// Where samples pass more often than one in this many (a text made of the
// pattern's own groups), the search goes on with the ranked filter, whose
// rarest byte may still be missing there (a run of `a` against a^128 b
// a^127: the eight-byte filter that took over at first, with eight loads
// a vector, ran at half the speed). Should its candidates too come densely,
// it samples again after a few thousand bytes: each stage makes that much
// headway at least, and the guard's count of work carries through all.
constexpr std::int64_t kDenseSampleSpacing = 4;
constexpr std::int64_t kSamplesBeforeDensity = 16;

// The filter of dense texts where sampling does not pay: the pattern's
// rarest byte values, then positions spread among them, eight in all.
inline FilterPositions WideFilter(const Needle& needle, bool folded) {
  return ChooseFilterPositions(needle, folded, kWideFilterBytes);
}

// The sampled searches from `from` on (backwards: below `end`), filtering
// the alignments around a passing sample with kWindowBytes bytes; defined
// below, with the ranking.
template <class V, bool kFolded, int kWindowBytes = 2>
std::int64_t SampledFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t from,
                         std::int64_t work);
template <class V, bool kFolded, int kWindowBytes = 2>
std::int64_t SampledRFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t end,
                          std::int64_t work);

// The search that takes over from a filter of the pattern's ends past the
// near zone (backwards: below `end`): sampled for a long pattern with a
// long region left, else ranked. Only the ends filter asks, so that a
// short pattern's ranked search tests nothing for it (testing it there
// cost a search finding a 5-byte pattern early 1.5%).
template <class V, bool kFolded>
std::int64_t FindPastEnds(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t from,
                          std::int64_t work) {
  if (needle.length >= kSampledFrom && n - needle.length + 1 - from >= kSampledRegion) {
    return SampledFind<V, kFolded>(needle, text, n, from, work);
  }
  return RankedFind<V, kFolded>(needle, text, n, from, work);
}
template <class V, bool kFolded>
std::int64_t RFindPastEnds(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t end,
                           std::int64_t work) {
  if (needle.length >= kSampledFrom && end >= kSampledRegion) return SampledRFind<V, kFolded>(needle, text, n, end, work);
  return RankedRFind<V, kFolded>(needle, text, n, end, work);
}

// The alignments from `at` to `count` (backwards: below `end`), a vector
// at a time, each candidate verified: the rest of a filter's search after
// its steps, or the whole of it in a region too short for one. The last,
// partial vector is moved back to end at the last alignment (backwards:
// to start at 0), masked to the lanes not yet seen. A vector without a
// candidate skips the verifier, which is out of line where it is called
// from many places: the call, with its vector registers saved around it,
// took a search of a 256-byte line of English from 23 to 21 ns.
template <class V, class P, bool kFolded>
TARNIK_INLINE std::int64_t FirstByVectors(const P& probe, Verifier<V, kFolded>& verify, const unsigned char* text,
                                          std::int64_t at, std::int64_t count) {
  constexpr std::int64_t W = V::kWidth;
  for (; at + W <= count; at += W) {
    const std::uint32_t lanes = probe.At(text + at);
    if (lanes == 0) continue;
    if (const std::int64_t r = verify.First(at, lanes); r >= 0) return r;
  }
  if (at >= count) return -1;
  const std::int64_t last = count - W;
  const std::uint32_t seen = (std::uint32_t{1} << (at - last)) - 1;
  const std::uint32_t unseen = probe.At(text + last) & ~seen;
  return unseen == 0 ? -1 : verify.First(last, unseen);
}
template <class V, class P, bool kFolded>
TARNIK_INLINE std::int64_t LastByVectors(const P& probe, Verifier<V, kFolded>& verify, const unsigned char* text,
                                         std::int64_t end) {
  constexpr std::int64_t W = V::kWidth;
  for (; end >= W; end -= W) {
    const std::uint32_t lanes = probe.At(text + end - W);
    if (lanes == 0) continue;
    if (const std::int64_t r = verify.Last(end - W, lanes); r >= 0) return r;
  }
  if (end <= 0) return -1;
  const std::uint32_t unseen = probe.At(text) & ((std::uint32_t{1} << end) - 1);
  return unseen == 0 ? -1 : verify.Last(0, unseen);
}

// The same scans for a leaf that verifies nothing: the first vector with a
// candidate (backwards: the last) goes with its lanes to `found`, which
// searches the rest of the region, and its answer is the search's.
template <class V, class P, class Found>
TARNIK_INLINE std::int64_t ToFirstCandidate(const P& probe, const unsigned char* text, std::int64_t at,
                                            std::int64_t count, Found&& found) {
  constexpr std::int64_t W = V::kWidth;
  for (; at + W <= count; at += W) {
    if (const std::uint32_t lanes = probe.At(text + at)) return found(at, lanes);
  }
  if (at >= count) return -1;
  const std::int64_t last = count - W;
  const std::uint32_t seen = (std::uint32_t{1} << (at - last)) - 1;
  const std::uint32_t unseen = probe.At(text + last) & ~seen;
  return unseen == 0 ? -1 : found(last, unseen);
}
template <class V, class P, class Found>
TARNIK_INLINE std::int64_t ToLastCandidate(const P& probe, const unsigned char* text, std::int64_t end, Found&& found) {
  constexpr std::int64_t W = V::kWidth;
  for (; end >= W; end -= W) {
    if (const std::uint32_t lanes = probe.At(text + end - W)) return found(end - W, lanes);
  }
  if (end <= 0) return -1;
  const std::uint32_t unseen = probe.At(text) & ((std::uint32_t{1} << end) - 1);
  return unseen == 0 ? -1 : found(0, unseen);
}

// Forward: the leftmost matching alignment among those from `from` to
// n - m. Costly candidates hand over to the fallback, dense ones to more
// filter bytes or to sampling; a filter of the pattern's ends
// (kRanksLater), once past carried.rankAt or found dense, to the ranked
// bytes or the sampled search. Its own instantiation, so that the others
// test nothing for it.
template <class V, bool kFolded, int N = 2, bool kRanksLater = false, bool kFoldedFilter = kFolded>
std::int64_t PairFind(const Needle& needle, const unsigned char* text, std::int64_t n,
                      const FilterPositions& chosen, std::int64_t from = 0, Carried carried = {}) {
  const std::int64_t count = n - needle.length + 1;
  if constexpr (std::is_void_v<V>) {
    Verifier<void, kFolded> verify(needle, text, n, carried.work);
    for (std::int64_t at = from; at < count; ++at) {
      if (ScalarProbe<kFolded>(needle, chosen, text + at) && verify.Matches(at)) return at;
    }
    return -1;
  } else {
    constexpr std::int64_t W = V::kWidth;
    if (count < W) {
      return PairFind<typename V::Half, kFolded, N, kRanksLater>(needle, text, n, chosen, from, carried);
    }
    if constexpr (kFoldedFilter) {
      if (!AnyLetterChosen(needle, chosen, N)) {
        return PairFind<V, kFolded, N, kRanksLater, false>(needle, text, n, chosen, from, carried);
      }
    }
    const Probe<V, kFoldedFilter, N> probe(needle, chosen);
    Verifier<V, kFolded> verify(needle, text, n, carried.work);
    // Four vectors of alignments a step, tested together: most steps find
    // no candidate, and one test for four keeps the loop near the speed of
    // reading the text. A region too short for a step needs neither the
    // confirming bytes nor the count of candidates.
    constexpr std::int64_t kStep = 4 * W;
    std::int64_t at = from;
    if (at + kStep + W <= count) {
      // The alignments below the one whose first filter byte starts a
      // vector, in one vector: the steps after it load that byte aligned,
      // and a long scan near the speed of memory gained by it.
      const std::int64_t head = AlignedAbove<W>(text + at + probe.Lead()) & (W - 1);
      const std::uint32_t below = (std::uint32_t{1} << head) - 1;
      if (const std::int64_t r = verify.FirstInStep(at, probe.At(text + at) & below); r >= 0) return r;
      at += head;
    }
    if (at + kStep <= count) {
      const Probe<V, kFolded, 2> confirm(needle, ConfirmPositions(needle, chosen, N));
      Density density(kStep);
      for (; at + kStep <= count; at += kStep) {
        typename V::Reg match[4];
        if (!probe.Step(text + at, match)) continue;
        // The pattern's ends, once past the near zone, give way to the
        // ranked bytes where they pass: candidates there may be rejected by
        // the confirming bytes, but the branch on them costs all the same.
        if constexpr (kRanksLater) {
          if (at >= carried.rankAt) return FindPastEnds<V, kFolded>(needle, text, n, at, verify.Work());
        }
        if constexpr (N < kMaxFilterBytes) {
          // A step left empty only counts; the steps with candidates,
          // further on, tell whether they and these come too densely.
          if (!Confirm(confirm, text + at, match)) {
            density.AddUnconfirmed();
            continue;
          }
        }
        // The budget is tested after each half of the step: a hostile text
        // fills all 128 lanes with candidates that fail late, and half of
        // them already cost more than the allowance.
        const std::uint64_t lanes[2] = {LanePair<V>(match[0], match[1]), LanePair<V>(match[2], match[3])};
        for (int k = 0; k < 2; ++k) {
          if (const std::int64_t r = verify.FirstInStep(at + k * 2 * W, lanes[k]); r >= 0) return r;
          density.Add(lanes[k]);
          if (verify.OverBudget(at)) return verify.FallbackFrom(at + (k + 1) * 2 * W);
        }
        if constexpr (N < kMaxFilterBytes) {
          if (density.Dense(at - from)) {
            // Dense candidates: a filter of the pattern's ends gives way to
            // the ranked bytes, which beat any wider choice of its own; any
            // other filter to more bytes.
            if constexpr (kRanksLater) return FindPastEnds<V, kFolded>(needle, text, n, at + kStep, verify.Work());
            constexpr int kMore = NextFilterWidth(N);
            return PairFind<V, kFolded, kMore>(needle, text, n, ChooseFilterPositions(needle, kFolded, kMore),
                                               at + kStep, {verify.Work(), -1});
          }
        } else if constexpr (N == kMaxFilterBytes) {
          if (density.Dense(at - from)) {
            if (needle.length >= kSampledFromWhenDense) {
              return SampledFind<V, kFolded, kMaxFilterBytes>(needle, text, n, at + kStep, verify.Work());
            }
            return PairFind<V, kFolded, kWideFilterBytes>(needle, text, n, WideFilter(needle, kFolded), at + kStep,
                                                          {verify.Work(), -1});
          }
        }
      }
    }
    return FirstByVectors(probe, verify, text, at, count);
  }
}

// Backward: the highest matching alignment below `end` (all of them when
// `end` is negative); the mirror image of PairFind.
template <class V, bool kFolded, int N = 2, bool kRanksLater = false, bool kFoldedFilter = kFolded>
std::int64_t PairRFind(const Needle& needle, const unsigned char* text, std::int64_t n,
                       const FilterPositions& chosen, std::int64_t end = -1, Carried carried = {}) {
  const std::int64_t count = n - needle.length + 1;
  if (end < 0) end = count;
  if constexpr (std::is_void_v<V>) {
    Verifier<void, kFolded> verify(needle, text, n, carried.work);
    for (std::int64_t at = end; at-- > 0;) {
      if (ScalarProbe<kFolded>(needle, chosen, text + at) && verify.Matches(at)) return at;
    }
    return -1;
  } else {
    constexpr std::int64_t W = V::kWidth;
    if (count < W) {
      return PairRFind<typename V::Half, kFolded, N, kRanksLater>(needle, text, n, chosen, end, carried);
    }
    if constexpr (kFoldedFilter) {
      if (!AnyLetterChosen(needle, chosen, N)) {
        return PairRFind<V, kFolded, N, kRanksLater, false>(needle, text, n, chosen, end, carried);
      }
    }
    const Probe<V, kFoldedFilter, N> probe(needle, chosen);
    Verifier<V, kFolded> verify(needle, text, n, carried.work);
    constexpr std::int64_t kStep = 4 * W;
    if (end >= kStep + W) {
      // As forwards: the alignments from the highest whose first filter
      // byte starts a vector, in one vector, masked to them.
      const std::int64_t tail = end - AlignedBelow<W>(text + probe.Lead(), end);
      if (tail != 0) {
        const std::uint32_t above = ~((std::uint32_t{1} << (W - tail)) - 1);
        if (const std::int64_t r = verify.LastInStep(end - W, probe.At(text + end - W) & above); r >= 0) return r;
        end -= tail;
      }
    }
    if (end >= kStep) {
      const Probe<V, kFolded, 2> confirm(needle, ConfirmPositions(needle, chosen, N));
      Density density(kStep);
      const std::int64_t start = end;
      for (; end >= kStep; end -= kStep) {
        const std::int64_t base = end - kStep;
        typename V::Reg match[4];
        if (!probe.Step(text + base, match)) continue;
        if constexpr (kRanksLater) {
          if (base <= carried.rankAt) return RFindPastEnds<V, kFolded>(needle, text, n, end, verify.Work());
        }
        if constexpr (N < kMaxFilterBytes) {
          if (!Confirm(confirm, text + base, match)) {
            density.AddUnconfirmed();
            continue;
          }
        }
        const std::uint64_t lanes[2] = {LanePair<V>(match[0], match[1]), LanePair<V>(match[2], match[3])};
        for (int k = 1; k >= 0; --k) {
          if (const std::int64_t r = verify.LastInStep(base + k * 2 * W, lanes[k]); r >= 0) return r;
          density.Add(lanes[k]);
          if (verify.OverBudget(count - base)) return verify.FallbackBelow(base + k * 2 * W);
        }
        if constexpr (N < kMaxFilterBytes) {
          if (density.Dense(start - base)) {
            if constexpr (kRanksLater) return RFindPastEnds<V, kFolded>(needle, text, n, base, verify.Work());
            constexpr int kMore = NextFilterWidth(N);
            return PairRFind<V, kFolded, kMore>(needle, text, n, ChooseFilterPositions(needle, kFolded, kMore),
                                                base, {verify.Work(), -1});
          }
        } else if constexpr (N == kMaxFilterBytes) {
          if (density.Dense(start - base)) {
            if (needle.length >= kSampledFromWhenDense) {
              return SampledRFind<V, kFolded, kMaxFilterBytes>(needle, text, n, base, verify.Work());
            }
            return PairRFind<V, kFolded, kWideFilterBytes>(needle, text, n, WideFilter(needle, kFolded), base,
                                                           {verify.Work(), -1});
          }
        }
      }
    }
    return LastByVectors(probe, verify, text, end);
  }
}

// A pattern of at most kMaxFilterBytes bytes is its own filter: every
// position is tested, so each candidate is an occurrence. There is nothing
// to verify, no candidate to fail, and no text can make the search do more
// than read it once; the first (or last) lane set is the answer.
//
// A pattern with bytes that are rare in typical texts sieves instead: it
// tests one or two of those first and the others only where they match,
// which reads half as much or less per step of a long scan. With common
// bytes only (kRareByteRank), the sieve's first test would pass too often
// to pay.

template <int N>
constexpr FilterPositions EveryPosition() {
  static_assert(N >= 1 && N <= kMaxFilterBytes);
  return {N, {0, N > 1 ? 1 : 0, N > 2 ? 2 : 0, N > 3 ? 3 : 0}};
}

// The first one or two positions of rare bytes. Without branches on the
// bytes: it runs on every search.
template <bool kFolded, int N>
FilterPositions RarePositions(const unsigned char* pattern) {
  unsigned rare = 0;
  for (int j = 0; j < N; ++j) rare |= unsigned{kRareBytes[kFolded][pattern[j]]} << j;
  if (rare == 0) return {0, {}};
  const unsigned rest = rare & (rare - 1);
  return {rest == 0 ? 1 : 2, {__builtin_ctz(rare), rest == 0 ? 0 : __builtin_ctz(rest)}};
}

// The sieve for two to four bytes: the R rare ones, then the others. Where
// the text holds the rare ones densely after all (random binary data, where
// every byte value is as common as any), the first test passes in many
// steps and its branch mispredicts; once it has passed kSievePasses times,
// more than once per kSieveDenseBytes of text scanned, the scan tests every
// byte at once instead. Only passing steps count, so that the steps that
// fail, nearly all of them in a typical text, keep no tally.
constexpr std::int64_t kSievePasses = 4;
constexpr std::int64_t kSieveDenseBytes = 1024;

template <class V, bool kFolded, int N, int R>
class SieveProbe {
  static_assert(N >= 2 && N <= 4 && R >= 1 && R <= 2 && R < N);

 public:
  static constexpr bool kSieve = true;

  // Always inlined, as Probe's.
  TARNIK_INLINE SieveProbe(const unsigned char* pattern, const FilterPositions& rare)
      : rare_(Needle{pattern, N, 0, nullptr}, rare), others_(Needle{pattern, N, 0, nullptr}, Others(rare)) {}

  TARNIK_INLINE typename V::Reg Match(const unsigned char* alignment) const {
    return V::And(rare_.Match(alignment), others_.Match(alignment));
  }
  TARNIK_INLINE std::uint32_t At(const unsigned char* alignment) const { return V::Mask(Match(alignment)); }
  int Lead() const { return rare_.Lead(); }
  // The rare bytes over a step.
  TARNIK_INLINE bool Step(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    return rare_.Step(alignment, match);
  }
  // Then the others, where the rare ones matched.
  TARNIK_INLINE bool Narrow(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = V::And(match[k], others_.Match(alignment + k * V::kWidth));
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }
  // Every byte at once.
  TARNIK_INLINE bool WholeStep(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = Match(alignment + k * V::kWidth);
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }

 private:
  static FilterPositions Others(const FilterPositions& rare) {
    FilterPositions others{0, {}};
    for (int j = 0; j < N; ++j) {
      if (j != rare.at[0] && (R == 1 || j != rare.at[1])) others.at[others.count++] = j;
    }
    return others;
  }

  Probe<V, kFolded, R> rare_;
  Probe<V, kFolded, N - R> others_;
};

// One step of a scan testing every filter byte: whether any alignment of
// the four vectors at `alignment` matches.
template <class P, class Reg>
TARNIK_INLINE bool WholeStep(const P& probe, const unsigned char* alignment, Reg (&match)[4]) {
  if constexpr (P::kSieve) {
    return probe.WholeStep(alignment, match);
  } else {
    return probe.Step(alignment, match);
  }
}

// Whether a sieve's first test has passed too densely to pay: it counts
// the steps it passed (`passes`) over the bytes scanned so far.
inline bool SieveDense(std::int64_t passes, std::int64_t scanned) {
  return passes >= kSievePasses && passes * kSieveDenseBytes > scanned;
}

template <int N>
bool ScalarWholeProbe(const unsigned char* pattern, const unsigned char* alignment, bool folded) {
  for (int k = 0; k < N; ++k) {
    const unsigned char b = pattern[k];
    if (static_cast<unsigned char>(alignment[k] | (folded ? CaseBitOf(b) : 0)) !=
        static_cast<unsigned char>(folded ? b | CaseBitOf(b) : b)) {
      return false;
    }
  }
  return true;
}

// The first and the last matching lane of a step that has one, taken from
// both halves of the step without a branch on which half holds it: that
// branch goes either way at random in a text and mispredicted on half the
// occurrences found past the nearest vector. Written as arithmetic, since
// the compiler turns a select between the halves back into a branch (which
// cost 5% to 9% on English patterns of 2 and 3 bytes).
template <class V>
TARNIK_INLINE std::int64_t FirstLane(const typename V::Reg (&match)[4]) {
  const std::uint64_t low = LanePair<V>(match[0], match[1]);
  const std::uint64_t high = LanePair<V>(match[2], match[3]);
  const std::uint64_t lowEmpty = low == 0;
  const std::uint64_t lanes = low | (high & (0 - lowEmpty));
  const std::int64_t base = static_cast<std::int64_t>(lowEmpty) * 2 * V::kWidth;
  return base + __builtin_ctzll(lanes);
}
template <class V>
TARNIK_INLINE std::int64_t LastLane(const typename V::Reg (&match)[4]) {
  const std::uint64_t low = LanePair<V>(match[0], match[1]);
  const std::uint64_t high = LanePair<V>(match[2], match[3]);
  const std::uint64_t highEmpty = high == 0;
  const std::uint64_t lanes = high | (low & (0 - highEmpty));
  const std::int64_t base = static_cast<std::int64_t>(1 - highEmpty) * 2 * V::kWidth;
  return base + HighestLane(lanes);
}

// The kNearSteps steps after the first test their vectors one at a time:
// a scan that stops in them stops at the branch of the vector that matched,
// as soon as its loads arrive, where a joint test waits on all four and
// then picks the lane out of four masks. Where hits come a few hundred
// bytes apart, that is most of them (one byte of random binary data 1.05x
// to 1.09x, English patterns of 2 and 3 bytes 1.02x to 1.04x, side by
// side). The first step stays joint: hits a few dozen bytes apart were
// found sooner by it (single English bytes 70 and 170 bytes apart 0.83x
// and 0.90x with the step split too), and far from the start the joint
// test keeps pace with memory, which tests one at a time do not.
constexpr std::int64_t kNearSteps = 3;

// The first of `count` alignments (count >= W) where the probe matches.
// Inlined, so that the probe stays in registers.
//
// The nearest vector first, on its own: short patterns are often found
// there, and then nothing more is read. The steps after it start where the
// loads of the first byte tested (a sieve's rare one) begin at a vector
// boundary, so that they never straddle two cache lines; the alignments
// tested twice were in the nearest vector, which matched none.
template <class V, class P>
TARNIK_INLINE std::int64_t ScanForward(const P& probe, const unsigned char* text, std::int64_t count) {
  constexpr std::int64_t W = V::kWidth;
  constexpr std::int64_t kStep = 4 * W;
  if (const std::uint32_t lanes = probe.At(text)) return __builtin_ctz(lanes);
  std::int64_t at = AlignedAbove<W>(text + probe.Lead());
  typename V::Reg match[4];
  if (at + kStep <= count) {
    if (WholeStep(probe, text + at, match)) return at + FirstLane<V>(match);
    at += kStep;
    for (const std::int64_t near = std::min(count, at + kNearSteps * kStep); at + kStep <= near; at += kStep) {
      for (int k = 0; k < 4; ++k) {
        if (const std::uint32_t lanes = probe.At(text + at + k * W)) return at + k * W + __builtin_ctz(lanes);
      }
    }
  }
  if constexpr (P::kSieve) {
    // Its own loop, so that the loop after it tests no flag per step.
    std::int64_t passes = 0;
    for (; at + kStep <= count; at += kStep) {
      if (!probe.Step(text + at, match)) continue;
      if (probe.Narrow(text + at, match)) return at + FirstLane<V>(match);
      if (SieveDense(++passes, at)) {
        at += kStep;
        break;
      }
    }
  }
  for (; at + kStep <= count; at += kStep) {
    if (WholeStep(probe, text + at, match)) return at + FirstLane<V>(match);
  }
  for (; at + W <= count; at += W) {
    if (const std::uint32_t lanes = probe.At(text + at)) return at + __builtin_ctz(lanes);
  }
  if (at < count) {
    const std::int64_t last = count - W;
    const std::uint32_t seen = (std::uint32_t{1} << (at - last)) - 1;
    if (const std::uint32_t lanes = probe.At(text + last) & ~seen) return last + __builtin_ctz(lanes);
  }
  return -1;
}

// The last of `end` alignments (end >= W) where the probe matches; the
// mirror image of ScanForward.
template <class V, class P>
TARNIK_INLINE std::int64_t ScanBackward(const P& probe, const unsigned char* text, std::int64_t end) {
  constexpr std::int64_t W = V::kWidth;
  constexpr std::int64_t kStep = 4 * W;
  typename V::Reg match[4];
  if (const std::uint32_t lanes = probe.At(text + end - W)) return end - W + HighestLane(lanes);
  end = AlignedBelow<W>(text + probe.Lead(), end);
  if (end >= kStep) {
    if (WholeStep(probe, text + end - kStep, match)) return end - kStep + LastLane<V>(match);
    end -= kStep;
    for (const std::int64_t near = std::max<std::int64_t>(kStep, end - (kNearSteps - 1) * kStep); end >= near;
         end -= kStep) {
      for (int k = 4; k-- > 0;) {
        const std::int64_t base = end - kStep + k * W;
        if (const std::uint32_t lanes = probe.At(text + base)) return base + HighestLane(lanes);
      }
    }
  }
  if constexpr (P::kSieve) {
    const std::int64_t origin = end;
    std::int64_t passes = 0;
    for (; end >= kStep; end -= kStep) {
      const std::int64_t base = end - kStep;
      if (!probe.Step(text + base, match)) continue;
      if (probe.Narrow(text + base, match)) return base + LastLane<V>(match);
      if (SieveDense(++passes, origin - base)) {
        end -= kStep;
        break;
      }
    }
  }
  for (; end >= kStep; end -= kStep) {
    const std::int64_t base = end - kStep;
    if (WholeStep(probe, text + base, match)) return base + LastLane<V>(match);
  }
  for (; end >= W; end -= W) {
    if (const std::uint32_t lanes = probe.At(text + end - W)) return end - W + HighestLane(lanes);
  }
  if (end > 0) {
    const std::uint32_t unseen = (std::uint32_t{1} << end) - 1;
    if (const std::uint32_t lanes = probe.At(text) & unseen) return HighestLane(lanes);
  }
  return -1;
}

// Whether the m bytes of a folded pattern hold a letter. Without one,
// ignoring case finds what the exact search finds, and the exact search
// tests each byte with one instruction instead of two: most patterns of
// binary data, and white space and punctuation in text. A pattern of text
// mostly has a letter first, so the test mostly ends there.
inline bool HasLetter(const unsigned char* folded, int m) {
  for (int k = 0; k < m; ++k) {
    if (CaseBitOf(folded[k]) != 0) return true;
  }
  return false;
}

// The whole-pattern searches, inlined into the short-pattern kernels,
// which give them regions of at least a vector's alignments (any region,
// for the scalar V = void).
template <class V, bool kFolded, int N>
TARNIK_INLINE std::int64_t WholeFind(const unsigned char* pattern, const unsigned char* text, std::int64_t n) {
  const std::int64_t count = n - N + 1;
  if constexpr (std::is_void_v<V>) {
    for (std::int64_t at = 0; at < count; ++at) {
      if (ScalarWholeProbe<N>(pattern, text + at, kFolded)) return at;
    }
    return -1;
  } else {
    if constexpr (N > 1) {
      const FilterPositions rare = RarePositions<kFolded, N>(pattern);
      if constexpr (N > 2) {
        if (rare.count == 2) return ScanForward<V>(SieveProbe<V, kFolded, N, 2>(pattern, rare), text, count);
      }
      if (rare.count == 1) return ScanForward<V>(SieveProbe<V, kFolded, N, 1>(pattern, rare), text, count);
    }
    return ScanForward<V>(Probe<V, kFolded, N>(Needle{pattern, N, 0, nullptr}, EveryPosition<N>()), text, count);
  }
}

template <class V, bool kFolded, int N>
TARNIK_INLINE std::int64_t WholeRFind(const unsigned char* pattern, const unsigned char* text, std::int64_t n) {
  std::int64_t end = n - N + 1;  // alignments below end are still to test
  if constexpr (std::is_void_v<V>) {
    while (end-- > 0) {
      if (ScalarWholeProbe<N>(pattern, text + end, kFolded)) return end;
    }
    return -1;
  } else {
    if constexpr (N > 1) {
      const FilterPositions rare = RarePositions<kFolded, N>(pattern);
      if constexpr (N > 2) {
        if (rare.count == 2) return ScanBackward<V>(SieveProbe<V, kFolded, N, 2>(pattern, rare), text, end);
      }
      if (rare.count == 1) return ScanBackward<V>(SieveProbe<V, kFolded, N, 1>(pattern, rare), text, end);
    }
    return ScanBackward<V>(Probe<V, kFolded, N>(Needle{pattern, N, 0, nullptr}, EveryPosition<N>()), text, end);
  }
}

// A pattern long enough to sample (kSampledFrom) first searches this many
// bytes of text per pattern byte testing its first and last bytes, where a
// frequent pattern turns up before the sampled search's set pays for
// itself; a shorter pattern, and any in a region no longer than that, takes
// the filter ranked when the pattern was prepared at once. (While each
// search ranked the pattern's bytes, which cost about as much as scanning
// 64 bytes of text per pattern byte, short regions and patterns of 16 bytes
// or more tested the ends first too; with the ranking made once, the
// ranked filter searched lines of 200 to 500 bytes in 0.70x to 0.92x the
// time, and found 16-byte patterns planted every 3000 bytes in 0.78x to
// 0.80x.)
constexpr std::int64_t kScanPerPatternByte = 64;

inline FilterPositions EndPositions(const Needle& needle) { return {2, {0, needle.length - 1}}; }

template <class V, bool kFolded>
std::int64_t RankedFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t from,
                        std::int64_t work) {
  return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) {
    return PairFind<V, kFolded, decltype(width)::value>(needle, text, n, chosen, from, {work, -1});
  });
}

template <class V, bool kFolded>
std::int64_t RankedRFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t end,
                         std::int64_t work) {
  return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) {
    return PairRFind<V, kFolded, decltype(width)::value>(needle, text, n, chosen, end, {work, -1});
  });
}

// The filters of the alignments around a sample that passed: the two
// rarest bytes, or those and two of the confirming ones. Where the text has
// few distinct bytes, the rarest two let through one alignment in 16 or so
// (in DNA-like text, 15 of a 256-byte pattern's 249 alignments, each
// verified with a mispredicted branch), four of them one in 256 (a 256-byte
// pattern 1.36x to 1.48x as fast, 128 bytes 1.07x to 1.12x). Elsewhere the
// rarest two leave little for two more to do, and two more loads a vector
// cost English and random binary text 3% to 5% at 256 bytes. So the search
// starts with two, and takes four once its windows' failed candidates have
// cost more than kCrowdedWindow bytes of verification each on average over
// kSamplesBeforeDensity of them (counting the candidates themselves, a
// popcount a vector, cost 2% where they stay few); a search that samples
// because its filter passed densely takes four at once.
template <bool kFolded, int kWindowBytes>
FilterPositions WindowFilter(const Needle& needle) {
  const FilterPositions chosen = ChooseTwo<kFolded>(needle.bytes, needle.length);
  if constexpr (kWindowBytes == 2) return chosen;
  const FilterPositions confirm = ConfirmPositions(needle, chosen, 2);
  return {4, {chosen.at[0], chosen.at[1], confirm.at[0], confirm.at[1]}};
}
constexpr std::int64_t kCrowdedWindow = 8;

inline bool WindowsCrowded(std::int64_t passes, std::int64_t failedWork) {
  return passes >= kSamplesBeforeDensity && failedWork > kCrowdedWindow * passes;
}

inline bool SamplesDense(std::int64_t passes, std::int64_t scanned, std::int64_t s) {
  return passes >= kSamplesBeforeDensity && passes * kDenseSampleSpacing * s > scanned;
}

// The first occurrence at the alignments [lo, hi) of `count`, count >= W.
template <class V, class P, class Verify>
std::int64_t FirstInWindow(const P& probe, Verify& verify, const unsigned char* text, std::int64_t lo,
                           std::int64_t hi, std::int64_t count) {
  constexpr std::int64_t W = V::kWidth;
  for (std::int64_t at = lo; at < hi; at += W) {
    const std::int64_t base = std::min(at, count - W);
    const std::uint64_t wanted = ((std::uint64_t{1} << (hi - base < W ? hi - base : W)) - 1) >> (at - base)
                                 << (at - base);
    if (const std::int64_t r = verify.First(base, probe.At(text + base) & wanted); r >= 0) return r;
  }
  return -1;
}

// The last occurrence at the alignments [lo, hi) of `count`, count >= W.
template <class V, class P, class Verify>
std::int64_t LastInWindow(const P& probe, Verify& verify, const unsigned char* text, std::int64_t lo,
                          std::int64_t hi) {
  constexpr std::int64_t W = V::kWidth;
  for (std::int64_t top = hi; top > lo; top -= W) {
    const std::int64_t base = std::max(top - W, std::int64_t{0});
    const std::int64_t skipped = lo > base ? lo - base : 0;
    const std::uint64_t wanted = ((std::uint64_t{1} << (top - base)) - 1) >> skipped << skipped;
    if (const std::int64_t r = verify.Last(base, probe.At(text + base) & wanted); r >= 0) return r;
  }
  return -1;
}

// Forward: the leftmost occurrence among the alignments from `from` on.
template <class V, bool kFolded, int kWindowBytes>
std::int64_t SampledFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t from,
                         std::int64_t work) {
  const std::int64_t s = needle.length - kGroupBytes + 1;
  const std::int64_t count = n - needle.length + 1;
  const GroupSet<kFolded> groups(needle.bytes, needle.length);
  const Probe<V, kFolded, kWindowBytes> probe(needle, WindowFilter<kFolded, kWindowBytes>(needle));
  Verifier<V, kFolded> verify(needle, text, n, work);
  const auto window = [&](std::int64_t lo) {
    return FirstInWindow<V>(probe, verify, text, lo, std::min(lo + s, count), count);
  };
  std::int64_t passes = 0;
  std::int64_t lo = from;
  // Four samples a step, their tests combined: most steps pass none. The
  // steps that fit lie below `stop`.
  const std::int64_t stop = count - 4 * s + 1;
  while (lo < stop) {
    lo = groups.template FirstStepHolding<false>(text + lo + s - 1, text + stop + s - 1, s) - (text + s - 1);
    if (lo >= stop) break;
    for (int k = 0; k < 4; ++k) {
      if (!groups.Holds(text + lo + k * s + s - 1)) continue;
      ++passes;
      if (const std::int64_t r = window(lo + k * s); r >= 0) return r;
    }
    lo += 4 * s;
    if (verify.OverBudget(lo)) return verify.FallbackFrom(lo);
    if (SamplesDense(passes, lo - from, s)) return RankedFind<V, kFolded>(needle, text, n, lo, verify.Work());
    if constexpr (kWindowBytes < kMaxFilterBytes) {
      if (WindowsCrowded(passes, verify.Work() - work)) {
        return SampledFind<V, kFolded, kMaxFilterBytes>(needle, text, n, lo, verify.Work());
      }
    }
  }
  for (; lo < count; lo += s) {
    if (!groups.Holds(text + lo + s - 1)) continue;
    if (const std::int64_t r = window(lo); r >= 0) return r;
  }
  return -1;
}

// Backward: the highest occurrence among the alignments below `end`; the
// mirror image of SampledFind.
template <class V, bool kFolded, int kWindowBytes>
std::int64_t SampledRFind(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t end,
                          std::int64_t work) {
  const std::int64_t s = needle.length - kGroupBytes + 1;
  const std::int64_t count = n - needle.length + 1;
  const GroupSet<kFolded> groups(needle.bytes, needle.length);
  const Probe<V, kFolded, kWindowBytes> probe(needle, WindowFilter<kFolded, kWindowBytes>(needle));
  Verifier<V, kFolded> verify(needle, text, n, work);
  const auto window = [&](std::int64_t hi) {
    return LastInWindow<V>(probe, verify, text, std::max(hi - s, std::int64_t{0}), hi);
  };
  std::int64_t passes = 0;
  std::int64_t hi = end;
  while (hi >= 4 * s) {
    hi = groups.template FirstStepHolding<true>(text + hi - 1, text + 4 * s - 1, -s) - (text - 1);
    if (hi < 4 * s) break;
    for (int k = 0; k < 4; ++k) {
      if (!groups.Holds(text + hi - k * s - 1)) continue;
      ++passes;
      if (const std::int64_t r = window(hi - k * s); r >= 0) return r;
    }
    hi -= 4 * s;
    if (verify.OverBudget(count - hi)) return verify.FallbackBelow(hi);
    if (SamplesDense(passes, end - hi, s)) return RankedRFind<V, kFolded>(needle, text, n, hi, verify.Work());
    if constexpr (kWindowBytes < kMaxFilterBytes) {
      if (WindowsCrowded(passes, verify.Work() - work)) {
        return SampledRFind<V, kFolded, kMaxFilterBytes>(needle, text, n, hi, verify.Work());
      }
    }
  }
  for (; hi > 0; hi -= s) {
    if (!groups.Holds(text + hi - 1)) continue;
    if (const std::int64_t r = window(hi); r >= 0) return r;
  }
  return -1;
}

// A long pattern's search of a long region: its ends up to the alignment
// `rankAt` (backwards: down to it), then the sampled search, or the ranked
// bytes where the region left is too short for sampling. Out of line,
// as every search the entry below picks: inlined there, its frame made
// every long pattern's search set one up, 30 instructions more a search
// (about 2 ns of a search of a 64-byte line).
template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t EndsThenRankedFind(const Needle& needle, const unsigned char* text,
                                                          std::int64_t n, std::int64_t from, std::int64_t rankAt) {
  return PairFind<V, kFolded, 2, true>(needle, text, n, EndPositions(needle), from, {0, rankAt});
}
template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t EndsThenRankedRFind(const Needle& needle, const unsigned char* text,
                                                           std::int64_t n, std::int64_t end, std::int64_t rankAt) {
  return PairRFind<V, kFolded, 2, true>(needle, text, n, EndPositions(needle), end, {0, rankAt});
}

// Where a host counts a frequent long pattern's occurrences, most calls find
// it within a few hundred bytes, and the long scan's set-up (its frame, its
// filters' bytes, the confirming positions, the vectors kept across
// verification) was most of the call. So where this thread's last long
// search found its pattern within kNearAlignments alignments of where it
// began, the next tests its own first ones two vectors at a time on the
// pattern's ranked bytes, and the long scan goes on from where that stops.
// Side by side with the long scan alone, counting all occurrences in
// English text of 5 to 22-byte patterns, one planted every 100 bytes: 0.53x
// to 0.61x the time forwards, 0.45x to 0.53x backwards; every 300 bytes
// 0.62x to 0.74x; every 1000 bytes 0.69x to 1.02x; in the text as it stands
// (hits a few hundred to a few thousand bytes apart, often in runs) 0.76x
// to 1.03x (all with four fixed bytes, below). One vector a step took up to
// 1.08x the time of two; a stage of 512 alignments took 1.15x to 1.33x the
// time of this one at hits every 600 bytes, and 0.97x to 0.99x at every 300.
constexpr std::int64_t kNearAlignments = 1024;

// t_nearStage: whether the last long scan found its pattern near where it
// began (kNearHits), and how many of the searches without the long scan's
// set-up (the near stage, short regions and short lines) are still to test
// four fixed bytes instead of two, in units of kFourByteSearch.
constexpr std::uint32_t kNearHits = 1;
constexpr std::uint32_t kFourByteSearch = 2;

TARNIK_INLINE void NoteNearHits(bool near) { t_nearStage = (t_nearStage & ~kNearHits) | (near ? kNearHits : 0); }

// Whether to search near the region's start first: the last long scan
// found its pattern near where it began, and this region is long enough
// for both stages.
template <class V>
bool NearFirst(std::int64_t count) {
  return (t_nearStage & kNearHits) != 0 && count >= kNearAlignments + 4 * V::kWidth;
}

// Where the pattern's letters are all common in the text (DNA-like text,
// where a pair of its four letters passes one alignment in 16), two bytes
// let through a candidate every few dozen alignments, and each costs a
// mispredicted branch or two; the long scan confirms them with two more
// bytes and widens its filter, but the near stage and the searches of
// short regions and lines have no set-up to spare for that. One of those,
// testing two bytes, whose failed candidates cost more than a byte of
// verification per kNearDenseSpacing alignments (and kNearDenseWork in
// all) makes this thread's next kFourByteSearches of them test four fixed
// bytes: the pattern's ends, its middle and its second. Then two bytes get
// another try, so that a thread that goes on to other text or another
// pattern is not held to four for good.
constexpr std::int64_t kNearDenseSpacing = 32;
constexpr std::int64_t kNearDenseWork = 4;
constexpr std::uint32_t kFourByteSearches = 64;

// Four places, all distinct: long patterns have 5 bytes or more.
constexpr int kFourFixedBytes = 4;
inline FilterPositions NearPositions(const Needle& needle) {
  return {kFourFixedBytes, {0, needle.length - 1, needle.length / 2, 1}};
}

// Called as such a search with N filter bytes ends, having passed `passed`
// alignments, but for one that stops on its budget: candidates that fail
// late (a hostile text) are the fallback's to handle, and four bytes would
// not make them fewer. The four fixed bytes are what the note chooses, and
// note nothing themselves.
template <int N>
TARNIK_INLINE void NoteNearCandidates(std::int64_t work, std::int64_t passed) {
  if constexpr (N != kFourFixedBytes) {
    if (work >= kNearDenseWork && work * kNearDenseSpacing > passed) {
      t_nearStage = (t_nearStage & kNearHits) | kFourByteSearches * kFourByteSearch;
    }
  }
}

// The near stage's answer: the occurrence, or -1 and the alignment the long
// scan goes on from (backwards: below), short of kNearAlignments where
// failed candidates ran over the stage's budget.
struct NearResult {
  std::int64_t at;
  std::int64_t end;
};

// The stage's filter: the ranked pair, or the rarest byte and a confirming
// one; against four fixed bytes (the ends, the middle and the second), a
// 16-byte and an 11-byte pattern of English found every 1000 bytes took
// 0.70x and 0.84x the time, every 300 bytes 0.84x and 0.93x. Where the
// ranking took a third byte (a short pattern of common letters), the four
// fixed bytes: the ranked three took patterns of the commonest letters and
// a space ("and the", "of the") 1.04x to 1.09x the time at hits every 100
// to 300 bytes, though others 0.85x to 0.94x from every 300 on.
inline bool NearPairFits(std::uint32_t ranked, int m) {
  return IsPairOrAlone(ranked) && std::max(FirstOf(ranked), SecondOf(ranked)) < m;
}
inline FilterPositions NearPair(std::uint32_t ranked) { return {2, {FirstOf(ranked), SecondOf(ranked)}}; }

// Whether two bytes let candidates through densely lately, so that this
// search tests the four fixed bytes; it counts itself off.
inline bool TestsFourFixedBytes() {
  const std::uint32_t stage = t_nearStage;
  if (stage < kFourByteSearch) return false;
  t_nearStage = stage - kFourByteSearch;
  return true;
}

// Whether this stage tests the ranked pair: it fits the pattern, and the
// ranked bytes did not let candidates through densely lately.
inline bool NearTestsPair(std::uint32_t ranked, int m) { return !TestsFourFixedBytes() && NearPairFits(ranked, m); }

template <class V, bool kFolded, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE NearResult NearFindBy(const Needle& needle, const FilterPositions& chosen, const unsigned char* text,
                                    std::int64_t n) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, chosen, N)) return NearFindBy<V, kFolded, N, false>(needle, chosen, text, n);
  }
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  Verifier<V, kFolded> verify(needle, text, n, 0);
  constexpr std::int64_t W = V::kWidth;
  // Always so (see NearFirst), and tested so that the compiler knows that
  // a vector fits past every candidate: the verifier then has no call to
  // make for the narrower comparison near a region's end, and the stage no
  // registers to keep across one (16 and 8-byte patterns found every 100
  // and 300 bytes took 0.95x to 0.98x the time).
  if (n < kNearAlignments + 4 * W) return {-1, 0};
  for (std::int64_t at = 0; at < kNearAlignments; at += 2 * W) {
    const std::uint64_t lanes = LanePair<V>(probe.Match(text + at), probe.Match(text + at + W));
    if (lanes == 0) continue;
    if (const std::int64_t r = verify.First(at, lanes); r >= 0) {
      NoteNearCandidates<N>(verify.Work(), r + 1);
      return {r, r};
    }
    if (verify.OverBudget(at + 2 * W)) return {-1, at + 2 * W};
  }
  NoteNearCandidates<N>(verify.Work(), kNearAlignments);
  return {-1, kNearAlignments};
}

template <class V, bool kFolded, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE NearResult NearRFindBy(const Needle& needle, const FilterPositions& chosen, const unsigned char* text,
                                     std::int64_t n) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, chosen, N)) return NearRFindBy<V, kFolded, N, false>(needle, chosen, text, n);
  }
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  Verifier<V, kFolded> verify(needle, text, n, 0);
  const std::int64_t count = n - needle.length + 1;
  constexpr std::int64_t W = V::kWidth;
  for (std::int64_t base = count - 2 * W; base >= count - kNearAlignments; base -= 2 * W) {
    const std::uint64_t lanes = LanePair<V>(probe.Match(text + base), probe.Match(text + base + W));
    if (lanes == 0) continue;
    if (const std::int64_t r = verify.Last(base, lanes); r >= 0) {
      NoteNearCandidates<N>(verify.Work(), count - r);
      return {r, r};
    }
    if (verify.OverBudget(count - base)) return {-1, base};
  }
  NoteNearCandidates<N>(verify.Work(), kNearAlignments);
  return {-1, count - kNearAlignments};
}

// The stage with the pair, or with the four fixed bytes.
template <class V, bool kFolded, bool kPair>
TARNIK_INLINE NearResult NearFind(const Needle& needle, const unsigned char* text, std::int64_t n) {
  if constexpr (kPair) return NearFindBy<V, kFolded, 2>(needle, NearPair(needle.ranked), text, n);
  return NearFindBy<V, kFolded, kFourFixedBytes>(needle, NearPositions(needle), text, n);
}
template <class V, bool kFolded, bool kPair>
TARNIK_INLINE NearResult NearRFind(const Needle& needle, const unsigned char* text, std::int64_t n) {
  if constexpr (kPair) return NearRFindBy<V, kFolded, 2>(needle, NearPair(needle.ranked), text, n);
  return NearRFindBy<V, kFolded, kFourFixedBytes>(needle, NearPositions(needle), text, n);
}

// A region of fewer alignments than a step of four vectors, filtered by the
// pattern's ends a vector at a time: the whole search of a short line. Out
// of line and apart from PairFind, whose frame and set-up for long scans
// (saved registers, a 32-byte aligned frame for vectors kept across its
// calls) cost a search of a 64-byte line more than its scan. Where the ends
// let candidates through densely, the next searches test four fixed bytes,
// as the near stage does: side by side, 64-byte lines of DNA-like text took
// 0.49x to 0.65x the time, of English 0.84x to 1.09x (5 to 32 bytes).
//
// Most lines hold no candidate at all, so the scan up to the first one is a
// leaf with nothing to verify, and the vector that has one, with the rest
// of the region, goes to FewVectorsVerify, which builds the verifier (kept
// in memory for its calls) and the filter again. In one function, the
// verifier's set-up and the frame for the registers kept across its calls
// cost every line; apart, 64-byte lines of English took 0.82x to 0.87x the
// time (8 to 32-byte patterns), of DNA-like text 0.92x.

// The positions the scan of a short line tests: the pattern's ends, or the
// four fixed bytes.
template <int N>
FilterPositions FewVectorsPositions(const Needle& needle) {
  static_assert(N == 2 || N == kFourFixedBytes);
  return N == 2 ? EndPositions(needle) : NearPositions(needle);
}

// The search from the vector of alignments at `base`, whose candidates are
// `lanes`, on (backwards: down).
template <class V, bool kFolded, bool kBackward, int N, bool kFoldedFilter>
__attribute__((noinline)) std::int64_t FewVectorsVerify(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked, std::int64_t base,
                                                        std::uint32_t lanes) {
  const Needle needle = NeedleOf<kFolded, kBackward>(record, ranked);
  const std::int64_t count = n - needle.length + 1;
  const Probe<V, kFoldedFilter, N> probe(needle, FewVectorsPositions<N>(needle));
  Verifier<V, kFolded> verify(needle, text, n, 0);
  std::int64_t r = kBackward ? verify.Last(base, lanes) : verify.First(base, lanes);
  if (r < 0) {
    r = kBackward ? LastByVectors(probe, verify, text, base)
                  : FirstByVectors(probe, verify, text, base + V::kWidth, count);
  }
  NoteNearCandidates<N>(verify.Work(), r < 0 ? count : kBackward ? count - r : r + 1);
  return r;
}

// The scan up to the first vector with a candidate.
template <class V, bool kFolded, bool kBackward, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE std::int64_t FewVectorsScan(const FINDSTRUCT& record, const Needle& needle, const unsigned char* text,
                                          std::int64_t n, std::uint32_t ranked) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, FewVectorsPositions<N>(needle), N)) {
      return FewVectorsScan<V, kFolded, kBackward, N, false>(record, needle, text, n, ranked);
    }
  }
  const auto verify = [&](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
    return FewVectorsVerify<V, kFolded, kBackward, N, kFoldedFilter>(record, text, n, ranked, base, lanes);
  };
  const Probe<V, kFoldedFilter, N> probe(needle, FewVectorsPositions<N>(needle));
  const std::int64_t count = n - needle.length + 1;
  return kBackward ? ToLastCandidate<V>(probe, text, count, verify)
                   : ToFirstCandidate<V>(probe, text, 0, count, verify);
}

template <class V, bool kFolded, bool kBackward>
__attribute__((noinline)) std::int64_t FewVectorsSearch(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked) {
  const Needle needle = NeedleOf<kFolded, kBackward>(record, ranked);
  if constexpr (std::is_void_v<V>) {
    const FilterPositions ends = EndPositions(needle);
    return kBackward ? PairRFind<void, kFolded>(needle, text, n, ends) : PairFind<void, kFolded>(needle, text, n, ends);
  } else {
    if (n - needle.length + 1 < V::kWidth) {
      return FewVectorsSearch<typename V::Half, kFolded, kBackward>(record, text, n, ranked);
    }
    if (TestsFourFixedBytes()) {
      return FewVectorsScan<V, kFolded, kBackward, kFourFixedBytes>(record, needle, text, n, ranked);
    }
    return FewVectorsScan<V, kFolded, kBackward, 2>(record, needle, text, n, ranked);
  }
}

// A region of fewer than kShortRegion alignments (and a step of vectors or
// more): the ranked filter two vectors at a time, without the long scan's
// set-up (the confirming bytes, the count of candidates, the first loads
// aligned), which in lines of a few hundred bytes was most of a search.
// Side by side with the long scan, lines of English of 150 to 1000 bytes
// took 0.67x to 0.94x the time, of 1500 to 3000 bytes 0.90x to 1.04x; of
// DNA-like text, 300 to 3000 bytes, 0.55x to 0.74x. Where the ranked bytes
// let candidates through densely, the thread's next searches test four
// fixed bytes instead, as the near stage does (see NoteNearCandidates),
// which the DNA-like lines needed (1.1x to 1.9x the long scan's time
// without). Failed candidates that cost more than the budget hand the rest
// to the fallback, as in the long scan.
constexpr std::int64_t kShortRegion = 4096;

// As in short lines, the scan up to the first step (or vector) with a
// candidate is a leaf, and the search from there on, with the verifier and
// its budget, is ShortRegionVerify's, which builds the filter again: side by
// side, 256-byte lines of English took 0.80x to 0.88x the time, 1024-byte
// ones 0.93x to 0.97x; DNA-like lines of 256 and 512 bytes, where even the
// four fixed bytes mostly find a candidate in the first steps, 1.04x to
// 1.05x (the second function's set-up).

// The search from the candidates `lanes` of the step (kStep) or vector at
// `base` on (backwards: down), where the scan found its first.
template <class V, bool kFolded, bool kBackward, int N, bool kFoldedFilter, bool kStep>
TARNIK_INLINE std::int64_t ShortRegionVerifyBy(const Needle& needle, const FilterPositions& chosen,
                                               const unsigned char* text, std::int64_t n, std::int64_t base,
                                               std::uint64_t lanes) {
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  Verifier<V, kFolded> verify(needle, text, n, 0);
  const std::int64_t count = n - needle.length + 1;
  constexpr std::int64_t W = V::kWidth;
  std::int64_t r = -1;
  if constexpr (!kStep) {
    r = kBackward ? verify.Last(base, lanes) : verify.First(base, lanes);
    if (r < 0) {
      r = kBackward ? LastByVectors(probe, verify, text, base) : FirstByVectors(probe, verify, text, base + W, count);
    }
  } else if constexpr (!kBackward) {
    for (std::int64_t at = base;;) {  // the step at `at` has the candidates `lanes`
      if ((r = verify.First(at, lanes)) >= 0) break;
      if (verify.OverBudget(at + 2 * W)) return verify.FallbackFrom(at + 2 * W);
      for (at += 2 * W; at + 2 * W <= count; at += 2 * W) {
        if ((lanes = LanePair<V>(probe.Match(text + at), probe.Match(text + at + W))) != 0) break;
      }
      if (at + 2 * W > count) {
        r = FirstByVectors(probe, verify, text, at, count);
        break;
      }
    }
  } else {
    for (std::int64_t end = base + 2 * W;;) {  // the step below `end` has the candidates `lanes`
      if ((r = verify.Last(end - 2 * W, lanes)) >= 0) break;
      if (verify.OverBudget(count - end + 2 * W)) return verify.FallbackBelow(end - 2 * W);
      for (end -= 2 * W; end >= 2 * W; end -= 2 * W) {
        if ((lanes = LanePair<V>(probe.Match(text + end - 2 * W), probe.Match(text + end - W))) != 0) break;
      }
      if (end < 2 * W) {
        r = LastByVectors(probe, verify, text, end);
        break;
      }
    }
  }
  NoteNearCandidates<N>(verify.Work(), r < 0 ? count : kBackward ? count - r : r + 1);
  return r;
}

// The filter is the four fixed bytes, or the ranked one, whose search notes
// dense candidates (the four fixed bytes are what that note chooses).
template <class V, bool kFolded, bool kBackward, int N, bool kFoldedFilter, bool kStep>
__attribute__((noinline)) std::int64_t ShortRegionVerify(const FINDSTRUCT& record, const unsigned char* text,
                                                         std::int64_t n, std::uint32_t ranked, std::int64_t base,
                                                         std::uint64_t lanes) {
  const Needle needle = NeedleOf<kFolded, kBackward>(record, ranked);
  const auto verify = [&](const FilterPositions& chosen) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerifyBy<V, kFolded, kBackward, N, kFoldedFilter, kStep>(needle, chosen, text, n, base, lanes);
  };
  if constexpr (N == kFourFixedBytes) {
    return verify(NearPositions(needle));
  } else {
    // The same decoding as the scan's, so the same filter: only the branch
    // of its width is built.
    return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) TARNIK_INLINE_LAMBDA {
      if constexpr (decltype(width)::value == N) return verify(chosen);
      return std::int64_t{-1};
    });
  }
}

// The scan up to the first candidate: two vectors a step, then one, then
// the last vector masked to the alignments not yet seen.
template <class V, bool kFolded, bool kBackward, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE std::int64_t ShortRegionScan(const FINDSTRUCT& record, const Needle& needle,
                                           const FilterPositions& chosen, const unsigned char* text, std::int64_t n) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, chosen, N)) {
      return ShortRegionScan<V, kFolded, kBackward, N, false>(record, needle, chosen, text, n);
    }
  }
  const auto verifyStep = [&](std::int64_t base, std::uint64_t lanes) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerify<V, kFolded, kBackward, N, kFoldedFilter, true>(record, text, n, needle.ranked, base, lanes);
  };
  const auto verifyVector = [&](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerify<V, kFolded, kBackward, N, kFoldedFilter, false>(record, text, n, needle.ranked, base,
                                                                             lanes);
  };
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  const std::int64_t count = n - needle.length + 1;
  constexpr std::int64_t W = V::kWidth;
  if constexpr (!kBackward) {
    std::int64_t at = 0;
    for (; at + 2 * W <= count; at += 2 * W) {
      const std::uint64_t lanes = LanePair<V>(probe.Match(text + at), probe.Match(text + at + W));
      if (lanes != 0) return verifyStep(at, lanes);
    }
    return ToFirstCandidate<V>(probe, text, at, count, verifyVector);
  } else {
    std::int64_t end = count;
    for (; end >= 2 * W; end -= 2 * W) {
      const std::uint64_t lanes = LanePair<V>(probe.Match(text + end - 2 * W), probe.Match(text + end - W));
      if (lanes != 0) return verifyStep(end - 2 * W, lanes);
    }
    return ToLastCandidate<V>(probe, text, end, verifyVector);
  }
}

template <class V, bool kFolded, bool kBackward>
__attribute__((noinline)) std::int64_t ShortRegionSearch(const FINDSTRUCT& record, const unsigned char* text,
                                                         std::int64_t n, std::uint32_t ranked) {
  const Needle needle = NeedleOf<kFolded, kBackward>(record, ranked);
  if (TestsFourFixedBytes()) {
    return ShortRegionScan<V, kFolded, kBackward, kFourFixedBytes>(record, needle, NearPositions(needle), text, n);
  }
  return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) TARNIK_INLINE_LAMBDA {
    return ShortRegionScan<V, kFolded, kBackward, decltype(width)::value>(record, needle, chosen, text, n);
  });
}

// The long scan of a region of a step of vectors or more, from alignment
// `from` on; it notes for the next search whether it found its pattern
// near where the region begins.
template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongScanFind(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                                    std::int64_t from, std::uint32_t ranked) {
  const Needle needle = ForwardNeedle<kFolded>(record, ranked);
  const std::int64_t count = n - needle.length + 1;
  const std::int64_t near = kScanPerPatternByte * needle.length;
  const std::int64_t at = needle.length >= kSampledFrom && count > near
                              ? EndsThenRankedFind<V, kFolded>(needle, text, n, from, near)
                              : RankedFind<V, kFolded>(needle, text, n, from, 0);
  NoteNearHits(at >= 0 && at < kNearAlignments);
  return at;
}

// Backward: below alignment `end`.
template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongScanRFind(const FINDSTRUCT& record, const unsigned char* text,
                                                     std::int64_t n, std::int64_t end, std::uint32_t ranked) {
  const Needle needle = BackwardNeedle<kFolded>(record, ranked);
  const std::int64_t count = n - needle.length + 1;
  const std::int64_t near = kScanPerPatternByte * needle.length;
  const std::int64_t at = needle.length >= kSampledFrom && count > near
                              ? EndsThenRankedRFind<V, kFolded>(needle, text, n, end, count - near)
                              : RankedRFind<V, kFolded>(needle, text, n, end, 0);
  NoteNearHits(at >= 0 && at >= count - kNearAlignments);
  return at;
}

// The near stage, then the long scan from where it stopped. Each is one
// function that LongFind jumps to: with the stage a call of its own, a hit
// every 100 bytes of English took 1.16x to 1.17x the time (three frames
// set up in turn rather than one); with both in one function, the long
// scan's search set up the stage's frame for its vectors too, and a hit
// every 1000 bytes took up to 1.06x. The stage of each filter is a
// function of its own too: with both in one, the verifier was no longer
// inlined, and the four bytes' stage took up to 1.16x the time.
template <class V, bool kFolded, bool kPair>
__attribute__((noinline)) std::int64_t NearThenLongFind(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked) {
  const NearResult first = NearFind<V, kFolded, kPair>(ForwardNeedle<kFolded>(record, ranked), text, n);
  if (first.at >= 0) return first.at;
  return LongScanFind<V, kFolded>(record, text, n, first.end, ranked);
}

template <class V, bool kFolded, bool kPair>
__attribute__((noinline)) std::int64_t NearThenLongRFind(const FINDSTRUCT& record, const unsigned char* text,
                                                         std::int64_t n, std::uint32_t ranked) {
  const NearResult last = NearRFind<V, kFolded, kPair>(BackwardNeedle<kFolded>(record, ranked), text, n);
  if (last.at >= 0) return last.at;
  return LongScanRFind<V, kFolded>(record, text, n, last.end, ranked);
}

// Patterns longer than the whole-pattern filter takes. Kept out of line, so
// that the locked search around them is a call and an unlock. It sets up
// no frame and jumps to each search with its own arguments, which take the
// record and build the needle themselves: given a needle built here, it
// called them from a frame of its own, which cost a search of a 64-byte
// line of English 1.4 to 2.3 ns (of 14 to 16).
template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongFind(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                                std::uint32_t ranked) {
  if constexpr (kFolded) {
    if (!HasLetter(record.pIC, record.plen)) return LongFind<V, false>(record, text, n, ranked);
  }
  const std::int64_t count = n - record.plen + 1;
  if constexpr (!std::is_void_v<V>) {
    if (count < 4 * V::kWidth) {
      return FewVectorsSearch<V, kFolded, false>(record, text, n, ranked);
    }
    if (NearFirst<V>(count)) {
      if (NearTestsPair(ranked, record.plen)) return NearThenLongFind<V, kFolded, true>(record, text, n, ranked);
      return NearThenLongFind<V, kFolded, false>(record, text, n, ranked);
    }
    if (count < kShortRegion) {
      return ShortRegionSearch<V, kFolded, false>(record, text, n, ranked);
    }
  }
  return LongScanFind<V, kFolded>(record, text, n, 0, ranked);
}

template <class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongRFind(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                                 std::uint32_t ranked) {
  if constexpr (kFolded) {
    if (!HasLetter(record.pIC, record.plen)) return LongRFind<V, false>(record, text, n, ranked);
  }
  const std::int64_t count = n - record.plen + 1;
  if constexpr (!std::is_void_v<V>) {
    if (count < 4 * V::kWidth) {
      return FewVectorsSearch<V, kFolded, true>(record, text, n, ranked);
    }
    if (NearFirst<V>(count)) {
      if (NearTestsPair(ranked, record.plen)) {
        return NearThenLongRFind<V, kFolded, true>(record, text, n, ranked);
      }
      return NearThenLongRFind<V, kFolded, false>(record, text, n, ranked);
    }
    if (count < kShortRegion) {
      return ShortRegionSearch<V, kFolded, true>(record, text, n, ranked);
    }
  }
  return LongScanRFind<V, kFolded>(record, text, n, count, ranked);
}

// The kernel entry points of one instruction set: patterns of up to
// kMaxFilterBytes bytes are filtered whole, longer ones by two rare bytes.
template <class V>
struct PairKernels {
  // Patterns longer than kMaxFilterBytes, from a locked record.
  template <bool kFolded, bool kBackward>
  static std::int64_t Search(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                             std::uint32_t ranked) {
    return kBackward ? LongRFind<V, kFolded>(record, text, n, ranked) : LongFind<V, kFolded>(record, text, n, ranked);
  }

  // Shorter patterns need nothing of the record but their N bytes (folded
  // ignoring case), which the entry copies before it unlocks and passes in
  // one register. It jumps here, each length has its filter inlined whole,
  // and the search returns straight to the caller: where a hit comes every
  // few hundred bytes, the call into a dispatch on the length, made with
  // the lock held, cost up to a tenth of the time (against that build,
  // side by side: one byte in random binary data 1.08x to 1.10x forwards,
  // 2 to 4 bytes 1.01x to 1.08x in English and 1.04x to 1.14x in DNA-like
  // text, in all four searches). Regions shorter than a vector go to the
  // next width down, and folded patterns without letters to the exact
  // search, each by a jump.
  static constexpr bool kCopiesShortPatterns = true;
  template <bool kFolded, bool kBackward, int N>
  __attribute__((noinline)) static LPSTR Short(std::uint32_t bytes, const char* s, std::int32_t slen) {
    const std::int64_t n = slen;
    if (n < N) return nullptr;
    if constexpr (!std::is_void_v<V>) {
      if (n - N + 1 < V::kWidth) {
        return PairKernels<typename V::Half>::template Short<kFolded, kBackward, N>(bytes, s, slen);
      }
    }
    unsigned char pattern[sizeof bytes];
    std::memcpy(pattern, &bytes, sizeof bytes);
    if constexpr (kFolded) {
      if (!HasLetter(pattern, N)) return Short<false, kBackward, N>(bytes, s, slen);
    }
    const char* first = kBackward ? s - (n - 1) : s;
    const auto* text = reinterpret_cast<const unsigned char*>(first);
    const std::int64_t at =
        kBackward ? WholeRFind<V, kFolded, N>(pattern, text, n) : WholeFind<V, kFolded, N>(pattern, text, n);
    return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
  }
};

}  // namespace
}  // namespace tarnik
