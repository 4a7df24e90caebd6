// Short lines and short regions: a long pattern's searches of regions too
// short to repay the long scan's set-up.
//
// FewVectorsSearch: fewer alignments than a step of four vectors (a short
// line); the pattern's ends, or four fixed bytes, a vector at a time.
// ShortRegionSearch: fewer than kShortRegion alignments; the ranked filter
// two vectors at a time. Both take the locked record and the region and
// return the offset of the first occurrence met, or -1. Each is a leaf
// that scans up to the first candidate, and hands that vector with the rest
// of the region to a verifying continuation (FewVectorsVerify,
// ShortRegionVerify), which builds the verifier; that one hands over to the
// fallback on the guard's budget, and notes dense candidates for the
// thread's next searches (near_stage.h).
#pragma once

#include "near_stage.h"

namespace tarnik {
namespace {

// A region of fewer alignments than a step of four vectors, filtered by the
// pattern's ends a vector at a time: the whole search of a short line. Out
// of line and apart from PairScan, whose set-up for long scans cost a
// 64-byte line more than its scan. Where the ends let candidates through
// densely, the next searches test four fixed bytes, as the near stage does
// (DNA-like lines 0.49x to 0.65x the time).
//
// Most lines hold no candidate at all, so the scan up to the first one is a
// leaf with nothing to verify, and the vector that has one, with the rest
// of the region, goes to FewVectorsVerify, which builds the verifier and
// the filter again (0.82x to 0.92x the time of one function).

// The positions the scan of a short line tests: the pattern's ends, or the
// four fixed bytes.
template <int N>
FilterPositions FewVectorsPositions(const Needle& needle) {
  static_assert(N == 2 || N == kFourFixedBytes);
  return N == 2 ? EndPositions(needle) : NearPositions(needle);
}

// The search from the vector of alignments at `base`, whose candidates are
// `lanes`, on to the region's far end.
template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter>
__attribute__((noinline)) std::int64_t FewVectorsVerify(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked, std::int64_t base,
                                                        std::uint32_t lanes) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  const std::int64_t count = n - needle.length + 1;
  const Probe<V, kFoldedFilter, N> probe(needle, FewVectorsPositions<N>(needle));
  Verifier<V, kFolded> verify(needle, text, n, 0);
  std::int64_t r = VerifyInOrder<Dir>(verify, base, lanes);
  if (r < 0) r = VerifyByVectors<Dir>(probe, verify, text, Dir::PastBlock(base, V::kWidth), count);
  NoteNearCandidates<N>(verify.Work(), r < 0 ? count : Dir::Done(Dir::PastBlock(r, 1), count));
  return r;
}

// The scan up to the first vector with a candidate.
template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE std::int64_t FewVectorsScan(const FINDSTRUCT& record, const Needle& needle, const unsigned char* text,
                                          std::int64_t n, std::uint32_t ranked) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, FewVectorsPositions<N>(needle), N)) {
      return FewVectorsScan<Dir, V, kFolded, N, false>(record, needle, text, n, ranked);
    }
  }
  const auto verify = [&](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
    return FewVectorsVerify<Dir, V, kFolded, N, kFoldedFilter>(record, text, n, ranked, base, lanes);
  };
  const Probe<V, kFoldedFilter, N> probe(needle, FewVectorsPositions<N>(needle));
  const std::int64_t count = n - needle.length + 1;
  return ByVectors<Dir, V, true>(probe, text, Dir::Start(count), count, verify);
}

template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t FewVectorsSearch(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  if constexpr (std::is_void_v<V>) {
    const FilterPositions ends = EndPositions(needle);
    return PairScan<Dir, void, kFolded>(needle, text, n, ends, Dir::Start(n - needle.length + 1));
  } else {
    if (n - needle.length + 1 < V::kWidth) {
      return FewVectorsSearch<Dir, typename V::Half, kFolded>(record, text, n, ranked);
    }
    if (TestsFourFixedBytes()) {
      return FewVectorsScan<Dir, V, kFolded, kFourFixedBytes>(record, needle, text, n, ranked);
    }
    return FewVectorsScan<Dir, V, kFolded, 2>(record, needle, text, n, ranked);
  }
}

// A region of fewer than kShortRegion alignments (and a step of vectors or
// more): the ranked filter two vectors at a time, without the long scan's
// set-up (the confirming bytes, the count of candidates, the first loads
// aligned), which in lines of a few hundred bytes was most of a search
// (0.55x to 0.94x the long scan's time up to 1000 bytes; kShortRegion is
// where the two meet). Where the ranked bytes let candidates through
// densely, the thread's next searches test four fixed bytes instead, as the
// near stage does (see NoteNearCandidates). Failed candidates that cost
// more than the budget hand the rest to the fallback, as in the long scan.
constexpr std::int64_t kShortRegion = 4096;

// As in short lines, the scan up to the first step (or vector) with a
// candidate is a leaf, and the search from there on, with the verifier and
// its budget, is ShortRegionVerify's, which builds the filter again (lines
// of English 0.80x to 0.97x the time; DNA-like lines, which mostly have a
// candidate at once, 1.05x).

// The search from the candidates `lanes` of the step (kStep) or vector at
// `base` on to the region's far end, where the scan found its first.
template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter, bool kStep>
TARNIK_INLINE std::int64_t ShortRegionVerifyBy(const Needle& needle, const FilterPositions& chosen,
                                               const unsigned char* text, std::int64_t n, std::int64_t base,
                                               std::uint64_t lanes) {
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  Verifier<V, kFolded> verify(needle, text, n, 0);
  const std::int64_t count = n - needle.length + 1;
  constexpr std::int64_t W = V::kWidth;
  std::int64_t r = -1;
  if constexpr (!kStep) {
    r = VerifyInOrder<Dir>(verify, base, lanes);
    if (r < 0) r = VerifyByVectors<Dir>(probe, verify, text, Dir::PastBlock(base, W), count);
  } else {
    // The step next to the frontier has the candidates `lanes`.
    for (std::int64_t frontier = Dir::Before(base, 2 * W);;) {
      if ((r = VerifyInOrder<Dir>(verify, Dir::Next(frontier, 2 * W), lanes)) >= 0) break;
      frontier = Dir::Past(frontier, 2 * W);
      if (verify.OverBudget(Dir::Done(frontier, count))) return FallbackBeyond<Dir>(verify, frontier);
      for (; Dir::Left(frontier, count) >= 2 * W; frontier = Dir::Past(frontier, 2 * W)) {
        const unsigned char* block = Dir::BlockAt(text, frontier, 2 * W);
        if ((lanes = LanePair<V>(probe.Match(block), probe.Match(block + W))) != 0) break;
      }
      if (Dir::Left(frontier, count) < 2 * W) {
        r = VerifyByVectors<Dir>(probe, verify, text, frontier, count);
        break;
      }
    }
  }
  NoteNearCandidates<N>(verify.Work(), r < 0 ? count : Dir::Done(Dir::PastBlock(r, 1), count));
  return r;
}

// The filter is the four fixed bytes, or the ranked one, whose search notes
// dense candidates (the four fixed bytes are what that note chooses).
template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter, bool kStep>
__attribute__((noinline)) std::int64_t ShortRegionVerify(const FINDSTRUCT& record, const unsigned char* text,
                                                         std::int64_t n, std::uint32_t ranked, std::int64_t base,
                                                         std::uint64_t lanes) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  const auto verify = [&](const FilterPositions& chosen) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerifyBy<Dir, V, kFolded, N, kFoldedFilter, kStep>(needle, chosen, text, n, base, lanes);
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
template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE std::int64_t ShortRegionScan(const FINDSTRUCT& record, const Needle& needle,
                                           const FilterPositions& chosen, const unsigned char* text, std::int64_t n) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, chosen, N)) {
      return ShortRegionScan<Dir, V, kFolded, N, false>(record, needle, chosen, text, n);
    }
  }
  const auto verifyStep = [&](std::int64_t base, std::uint64_t lanes) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerify<Dir, V, kFolded, N, kFoldedFilter, true>(record, text, n, needle.ranked, base, lanes);
  };
  const auto verifyVector = [&](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
    return ShortRegionVerify<Dir, V, kFolded, N, kFoldedFilter, false>(record, text, n, needle.ranked, base,
                                                                             lanes);
  };
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  const std::int64_t count = n - needle.length + 1;
  constexpr std::int64_t W = V::kWidth;
  std::int64_t frontier = Dir::Start(count);
  for (; Dir::Left(frontier, count) >= 2 * W; frontier = Dir::Past(frontier, 2 * W)) {
    const unsigned char* block = Dir::BlockAt(text, frontier, 2 * W);
    const std::uint64_t lanes = LanePair<V>(probe.Match(block), probe.Match(block + W));
    if (lanes != 0) return verifyStep(Dir::Next(frontier, 2 * W), lanes);
  }
  return ByVectors<Dir, V, true>(probe, text, frontier, count, verifyVector);
}

template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t ShortRegionSearch(const FINDSTRUCT& record, const unsigned char* text,
                                                         std::int64_t n, std::uint32_t ranked) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  if (TestsFourFixedBytes()) {
    return ShortRegionScan<Dir, V, kFolded, kFourFixedBytes>(record, needle, NearPositions(needle), text, n);
  }
  return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) TARNIK_INLINE_LAMBDA {
    return ShortRegionScan<Dir, V, kFolded, decltype(width)::value>(record, needle, chosen, text, n);
  });
}

}  // namespace
}  // namespace tarnik
