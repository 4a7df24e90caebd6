// The searches a long pattern's scan hands over to past the near zone.
//
// RankedFind and RankedRFind: the long scan (filter_scan.h) on the filter
// ranked when the pattern was prepared (its handle's word).
//
// SampledFind and SampledRFind, for patterns of kSampledFrom bytes or more
// in regions of kSampledRegion alignments or more (and shorter ones whose
// filter passed densely): one 8-byte group of text every m - 7 bytes is
// tested against the set of the pattern's groups (group_set.h); only the
// alignments around a group in the set are filtered and verified. They
// return as the long scan does, and hand over to the ranked search where
// samples pass densely, and to the fallback on the guard's budget.
//
// EndsThenRankedFind and EndsThenRankedRFind: a long pattern in a long
// region first tests its first and last bytes for kScanPerPatternByte
// bytes of text per pattern byte, where a frequent pattern turns up before
// the sampled search's set pays for itself, then hands over to these.
#pragma once

#include "short_patterns.h"

namespace tarnik {
namespace {

// A pattern long enough to sample (kSampledFrom) first searches this many
// bytes of text per pattern byte testing its first and last bytes, where a
// frequent pattern turns up before the sampled search's set pays for
// itself; a shorter pattern, and any in a region no longer than that, takes
// the filter ranked when the pattern was prepared at once.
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
// few distinct bytes, the rarest two let through one alignment in 16 or so,
// four of them one in 256 (1.36x to 1.48x at 256 bytes); elsewhere two
// more loads a vector cost 3% to 5%. So the search starts with two, and
// takes four once its windows' failed candidates have cost more than
// kCrowdedWindow bytes of verification each on average over
// kSamplesBeforeDensity of them; a search that samples because its filter
// passed densely takes four at once.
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
// bytes where the region left is too short for sampling. Out of line, as
// every search the entry picks, so that its frame is not every search's.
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

}  // namespace
}  // namespace tarnik
