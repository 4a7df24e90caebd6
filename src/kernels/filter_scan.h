// The long scan's filter loop, PairFind (forwards) and PairRFind (backwards):
// the stage that searches a long region for a pattern of 5 bytes or more.
//
// Takes the needle, the region, the filter's positions (N bytes) and where
// to start; returns the leftmost (highest) matching alignment, or -1.
// Four vectors of alignments a step, tested together, then narrowed by two
// confirming bytes and verified. It hands over, by tail call:
// - to the fallback, when failed candidates run over the guard's budget;
// - to a wider filter (1 -> 2 -> 4 -> 8 bytes) or, for patterns of
//   kSampledFromWhenDense bytes or more, to the sampled search, when its
//   candidates come densely;
// - as the ends filter (kRanksLater), to the ranked bytes or the sampled
//   search once past the near zone (FindPastEnds, RFindPastEnds).
// Regions shorter than a vector go to the next width down, folded filters
// without a letter to the exact filter. FirstByVectors and its kin are the
// vector-at-a-time tails that this stage and the short-region stages share.
#pragma once

#include "verifier.h"

namespace tarnik {
namespace {

// Long patterns in long regions sample the text: one 8-byte group every
// s = m - 7 bytes, tested against the set of the pattern's groups. The
// alignments [lo, lo + s) (backwards: [hi - s, hi)) all span the group
// that starts at lo + s - 1 (hi - 1) whole, so where the set lacks that
// group none of them holds an occurrence, and only where it may hold it
// are they filtered and verified as any other search's. The scan reads 8
// bytes in every s; from 96 bytes, where samples lie more than a cache
// line apart, it outruns the ranked filter (96 bytes 1.06x to 1.13x,
// 64 bytes 0.92x to 0.95x).
constexpr std::uint16_t kSampledFrom = 96;
// Shorter patterns sample where even the four-byte filter passes densely
// (a text of few distinct bytes), from 24 bytes: there the groups rule out
// more for their cost than any filter (32 bytes 2.7x the four bytes);
// below it the eight-byte filter is faster (1.85x the samples at 16 bytes).
constexpr std::uint16_t kSampledFromWhenDense = 24;
// Building the set costs about as much as scanning 16 KB of text, so it
// takes the ranked search's place, past the near zone where a frequent
// pattern turns up before the set pays, in a region with this many
// alignments left.
constexpr std::int64_t kSampledRegion = 64 * 1024;

// Where samples pass more often than one in this many (a text made of the
// pattern's own groups), the search goes on with the ranked filter, whose
// rarest byte may still be missing there (twice the eight-byte filter's
// rate). Should its candidates too come densely, it samples again after a
// few thousand bytes; the guard's count of work carries through all.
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
// short pattern's ranked search tests nothing for it.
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
// candidate skips the verifier, whose out-of-line call saves the vector
// registers around it.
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
      // which a scan near the speed of memory needs.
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

}  // namespace
}  // namespace tarnik
