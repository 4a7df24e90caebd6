// The long scan's filter loop, PairScan: the stage that searches a long
// region for a pattern of 5 bytes or more, either way (direction.h).
//
// Takes the needle, the region, the filter's positions (N bytes) and the
// frontier to go on from; returns the first matching alignment met, or -1.
// Four vectors of alignments a step, tested together, then narrowed by two
// confirming bytes and verified. It hands over, by tail call:
// - to the fallback, when failed candidates run over the guard's budget;
// - to a wider filter (1 -> 2 -> 4 -> 8 bytes) or, for patterns of
//   kSampledFromWhenDense bytes or more, to the sampled search, when its
//   candidates come densely;
// - as the ends filter (kRanksLater), to the ranked bytes or the sampled
//   search once past the near zone (SearchPastEnds).
// Regions shorter than a vector go to the scalar loop, folded filters
// without a letter to the exact filter. ByVectors and VerifyByVectors are
// the vector-at-a-time tails that this stage and the short-region stages
// share.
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

// Where samples pass more often than once in this many bytes of text, the
// search goes on with 16-byte groups (a pattern of kSampledFrom bytes or
// more), then hands stretches to the ranked filter, whose rarest byte may
// still be missing there (twice the eight-byte filter's rate). A passing sample
// costs about the ranked scan of the bytes it stood for, while sampling
// saves more the longer the pattern: this is one sample in four at
// m = 256, one in eleven at m = 96 (against one in four at every length,
// m = 96 to 256: XML 1.07x, JSON 1.04x to 1.11x, logs 1.03x to 1.07x, the
// rest within noise; one in eight lost 0.83x to 0.92x at m = 256; with a
// passing sample's cost since cut by its index of group positions, one in
// two lost 0.75x to 0.88x in XML, JSON and Chinese, and one in eight came
// out level, XML up to 1.09x, protein and logs down to 0.91x). Should the
// ranked filter's candidates too come densely, it widens to eight bytes,
// not back to sampling (see SamplingOnStack); the guard's count of work
// carries through all.
constexpr std::int64_t kDenseSampleBytes = 1024;
constexpr std::int64_t kSamplesBeforeDensity = 16;
// 16-byte groups, every m - 15 bytes, pass less often where the text
// shares 8-byte groups with the pattern (runs of spaces in indented code,
// field names in records); where they too pass more often than once in
// this many bytes, the ranked filter takes stretches of the text
// (sampled_search.h; m = 256, against the ranked filter to the region's
// end at once: Python sources 1.42x, Perl 1.15x, character maps 1.20x,
// JSON 0.98x; with 1024, JSON 0.92x, and with 4096, Python 1.28x).
constexpr std::int64_t kDenseWideSampleBytes = 2048;

// The filter of dense texts where sampling does not pay: the pattern's
// rarest byte values, then positions spread among them, eight in all.
inline FilterPositions WideFilter(const Needle& needle, bool folded) {
  return ChooseFilterPositions(needle, folded, kWideFilterBytes);
}

// The sampled search from the frontier on, filtering the alignments around
// a passing sample with kWindowBytes bytes; defined below, with the ranking.
template <class Dir, class V, bool kFolded, int kWindowBytes = 2>
std::int64_t SampledSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t work);

// The search with a pair of the pattern's bytes that are rare in the text
// behind the frontier; defined in learned_filter.h.
template <class Dir, class V, bool kFolded, bool kKeep = true>
std::int64_t LearnedSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t work);

// The search on more filter bytes beyond the frontier, where a filter of N
// bytes finds its candidates dense; defined below the long scan. The same
// for stretches of the text, with the N bytes tried again between them;
// defined with the sampled search's stretches.
template <class Dir, class V, bool kFolded, int N>
std::int64_t WidenedSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t work);
template <class Dir, class V, bool kFolded, int N>
std::int64_t WidenedStretches(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                              std::int64_t work);

// Whether the search that takes over from the ends samples: a long
// pattern with a long region left.
template <class Dir>
bool SamplesPastEnds(const Needle& needle, std::int64_t frontier, std::int64_t count) {
  return needle.length >= kSampledFrom && Dir::Left(frontier, count) >= kSampledRegion;
}

// The search that takes over from a filter of the pattern's ends past the
// near zone: sampled for a long pattern with a long region left, else
// ranked. Only the ends filter asks, so that a short pattern's ranked
// search tests nothing for it.
template <class Dir, class V, bool kFolded>
std::int64_t SearchPastEnds(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                            std::int64_t work) {
  if (SamplesPastEnds<Dir>(needle, frontier, n - needle.length + 1)) {
    return SampledSearch<Dir, V, kFolded>(needle, text, n, frontier, work);
  }
  return RankedSearch<Dir, V, kFolded>(needle, text, n, frontier, work);
}

// Whether the filter of the sampled search's windows passes sparsely in
// the step at `block`; defined with that search.
template <class V, bool kFolded>
bool WindowsSparseIn(const Needle& needle, const unsigned char* block);

// Where the ends do not pass past the near zone, they go on alone for this
// many alignments more before the sampled search takes over: its set costs
// about as much as scanning 16 KB and the samples run about twice as fast
// as the ends, so a pattern met in that stretch never pays for the set.
constexpr std::int64_t kEndsAloneBeforeSampling = 32 * 1024;

// Whether the ends filter, past the near zone at a step where its bytes do
// not pass, gives way to the sampled search all the same: where the ends
// never turn up it reads every byte the samples skip (a shared library
// searched backward at m = 256, 88 against 200 GB/s). Not where the
// windows' filter passes densely there: in a text made of the pattern's
// own groups, (ab)* against (ab)^127 aa, every sample passes and its
// window's candidates fail late, which ran over the guard's budget into
// the fallback (0.66 against 78.8 GB/s).
template <class Dir, class V, bool kFolded>
bool SamplesWhereEndsFail(const Needle& needle, std::int64_t frontier, std::int64_t count,
                          const unsigned char* block) {
  return SamplesPastEnds<Dir>(needle, frontier, count) && WindowsSparseIn<V, kFolded>(needle, block);
}

// The alignments beyond the frontier a vector at a time, each vector's
// candidates given to `found`: the rest of a filter's search after its
// steps, or the whole of it in a region too short for one. The last,
// partial vector is the region's last block, masked to the lanes not yet
// seen. A vector without a candidate skips `found`, whose out-of-line call
// saves the vector registers around it. Its answer is the search's where
// kFoundEnds (a leaf that hands its first candidate and the rest of the
// region on), else where it is one.
template <class Dir, class V, bool kFoundEnds, class P, class Found>
TARNIK_INLINE std::int64_t ByVectors(const P& probe, const unsigned char* text, std::int64_t frontier,
                                     std::int64_t count, Found&& found) {
  constexpr std::int64_t W = V::kWidth;
  for (; Dir::Left(frontier, count) >= W; frontier = Dir::Past(frontier, W)) {
    const std::uint32_t lanes = probe.At(Dir::BlockAt(text, frontier, W));
    if (lanes == 0) continue;
    const std::int64_t r = found(Dir::Next(frontier, W), lanes);
    if (kFoundEnds || r >= 0) return r;
  }
  const std::int64_t left = Dir::Left(frontier, count);
  if (left <= 0) return -1;
  const std::int64_t last = Dir::LastBlock(count, W);
  const std::uint32_t unseen = probe.At(text + last) & Dir::FarLanes(left, W);
  return unseen == 0 ? -1 : found(last, unseen);
}

// The same with each candidate verified.
template <class Dir, class V, class P, bool kFolded>
TARNIK_INLINE std::int64_t VerifyByVectors(const P& probe, Verifier<V, kFolded>& verify, const unsigned char* text,
                                           std::int64_t frontier, std::int64_t count) {
  return ByVectors<Dir, V, false>(probe, text, frontier, count,
                                  [&](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
                                    return VerifyInOrder<Dir>(verify, base, lanes);
                                  });
}

// A value the compiler cannot see through: held in a register, and not
// reckoned from the loop variable it was copied from. The long scan's loop
// kept six pointers a step where the steps without a candidate need two
// and a frontier (30 instructions a step, 24 so; Greek, m = 6, found every
// 1.2 KB: 629 instructions a call, 591).
TARNIK_INLINE std::int64_t Opaque(std::int64_t value) {
  asm("" : "+r"(value));
  return value;
}

// The first matching alignment beyond the frontier. Costly candidates hand
// over to the fallback, dense ones to more filter bytes or to sampling; a
// filter of the pattern's ends (kRanksLater), once it reaches
// carried.rankAt or finds them dense, to the ranked bytes or the sampled
// search. Its own instantiation, so that the others test nothing for it.
// Ignoring case, a pair of a letter and another byte tests the other byte
// exactly (kOnlyFirstFolded, the letter first).
template <class Dir, class V, bool kFolded, int N = 2, bool kRanksLater = false, bool kFoldedFilter = kFolded,
          bool kOnlyFirstFolded = false>
std::int64_t PairScan(const Needle& needle, const unsigned char* text, std::int64_t n, const FilterPositions& chosen,
                      std::int64_t frontier, Carried carried = {}) {
  const std::int64_t count = n - needle.length + 1;
  if constexpr (std::is_void_v<V>) {
    Verifier<void, kFolded> verify(needle, text, n, carried.work);
    for (; Dir::Left(frontier, count) > 0; frontier = Dir::Past(frontier, 1)) {
      const std::int64_t at = Dir::Next(frontier, 1);
      if (ScalarProbe<kFolded>(needle, chosen, text + at) && verify.Matches(at)) return at;
    }
    return -1;
  } else {
    constexpr std::int64_t W = V::kWidth;
    // The entries give this scan a step of vectors or more; a region too
    // short for one vector takes the scalar loop, not a second instance of
    // every stage for the narrower vector (0.15 MB of code no call reached).
    if (count < W) return PairScan<Dir, void, kFolded>(needle, text, n, chosen, frontier, carried);
    if constexpr (kFoldedFilter && !kOnlyFirstFolded) {
      const int letters = LettersChosen(needle, chosen, N);
      if (letters == 0) {
        return PairScan<Dir, V, kFolded, N, kRanksLater, false>(needle, text, n, chosen, frontier, carried);
      }
      if constexpr (N == 2 && !kRanksLater) {
        if (letters == 1) {
          return PairScan<Dir, V, kFolded, 2, false, true, true>(needle, text, n, LetterFirst(needle, chosen),
                                                                 frontier, carried);
        }
      }
    }
    const Probe<V, kFoldedFilter, N, kOnlyFirstFolded> probe(needle, chosen);
    Verifier<V, kFolded> verify(needle, text, n, carried.work);
    // Four vectors of alignments a step, tested together: most steps find
    // no candidate, and one test for four keeps the loop near the speed of
    // reading the text. A region too short for a step needs neither the
    // confirming bytes nor the count of candidates.
    constexpr std::int64_t kStep = 4 * W;
    if (Dir::Left(frontier, count) >= kStep + W) {
      // The alignments up to the first whose first filter byte starts a
      // vector, in one vector masked to them: the steps after it load that
      // byte aligned, which a scan near the speed of memory needs.
      const std::int64_t skew = Dir::template ToBoundary<W>(text + frontier + probe.Lead()) & (W - 1);
      if (skew != 0) {
        const std::int64_t base = Dir::Next(frontier, W);
        const std::uint32_t lanes = probe.At(text + base) & Dir::NearLanes(skew, W);
        if (const std::int64_t r = VerifyStepInOrder<Dir>(verify, base, lanes); r >= 0) return r;
        frontier = Dir::Past(frontier, skew);
      }
    }
    // One or two bytes ranked for typical texts, found dense, are ranked
    // again for this text, once per handle (learned_filter.h).
    constexpr bool kMayLearn = N <= 2 && !kRanksLater;
    if (Dir::Left(frontier, count) >= kStep) {
      const Probe<V, kFolded, 2> confirm(needle, ConfirmPositions(needle, chosen, N));
      Density density(kStep);
      const std::int64_t start = frontier;
      // Where the ends, not passing, give way to sampling all the same
      // (past carried.rankAt, where they give way wherever they pass).
      std::int64_t samplesAt = kRanksLater ? Dir::Past(carried.rankAt, kEndsAloneBeforeSampling) : 0;
      // The steps without a candidate walk `step` alone; a step with some
      // works from a copy of it that the compiler cannot follow, so that
      // the addresses it reckons from it take no register of the loop
      // (see Opaque). The last step's frontier, too, is held opaque, so
      // that the loop's test is one compare.
      const std::int64_t lastStep = Opaque(Dir::LastFrontier(count, kStep));
      std::int64_t step = frontier;
      for (; Dir::Within(step, lastStep); step = Dir::Past(step, kStep)) {
        const unsigned char* block = Dir::BlockAt(text, step, kStep);
        typename V::Reg match[4];
        if (!probe.Step(block, match)) {
          // Where the ends do not pass, well past the near zone, they give
          // way to sampling if it pays, and are kept for the region if not.
          if constexpr (kRanksLater) {
            if (Dir::Reached(Dir::Next(step, kStep), samplesAt)) {
              if (SamplesWhereEndsFail<Dir, V, kFolded>(needle, step, count, block)) {
                return SearchPastEnds<Dir, V, kFolded>(needle, text, n, step, verify.Work());
              }
              samplesAt = Dir::kNever;
            }
          }
          continue;
        }
        frontier = Opaque(step);
        const std::int64_t base = Dir::Next(frontier, kStep);
        // The pattern's ends, once past the near zone, give way to the
        // ranked bytes where they pass: candidates there may be rejected by
        // the confirming bytes, but the branch on them costs all the same.
        if constexpr (kRanksLater) {
          if (Dir::Reached(base, carried.rankAt)) {
            return SearchPastEnds<Dir, V, kFolded>(needle, text, n, frontier, verify.Work());
          }
        }
        if constexpr (N < kMaxFilterBytes) {
          // A step left empty only counts; the steps with candidates,
          // further on, tell whether they and these come too densely.
          if (!Confirm(confirm, text + base, match)) {
            density.AddUnconfirmed();
            // Bytes that pass one step in kLearnAtUnconfirmedSteps only
            // for the confirming ones to reject, are worth learning from.
            if (kMayLearn && !IsLearned(needle.ranked) && density.WorthLearning(Dir::Walked(start, frontier))) {
              return LearnedSearch<Dir, V, kFolded>(needle, text, n, Dir::Past(frontier, kStep), verify.Work());
            }
            continue;
          }
        }
        // The budget is tested after each half of the step: a hostile text
        // fills all 128 lanes with candidates that fail late, and half of
        // them already cost more than the allowance.
        const std::uint64_t lanes[2] = {LanePair<V>(match[0], match[1]), LanePair<V>(match[2], match[3])};
        for (int k = 0; k < 2; ++k) {
          const int half = Dir::Nth(k, 2);
          if (const std::int64_t r = VerifyStepInOrder<Dir>(verify, base + half * 2 * W, lanes[half]); r >= 0) return r;
          density.Add(lanes[half]);
          if (verify.OverBudget(Dir::Done(frontier, count))) {
            return FallbackBeyond<Dir>(verify, Dir::Past(frontier, (k + 1) * 2 * W));
          }
        }
        const std::int64_t past = Dir::Past(frontier, kStep);
        if constexpr (N < kMaxFilterBytes) {
          // Dense candidates: a filter of the pattern's ends gives way to
          // the ranked bytes, which beat any wider choice of its own; a
          // filter that may learn, to a pair ranked by this text; any other
          // filter to more bytes.
          if (kMayLearn && !IsLearned(needle.ranked) && density.WorthLearning(Dir::Walked(start, frontier))) {
            return LearnedSearch<Dir, V, kFolded>(needle, text, n, past, verify.Work());
          }
          if (density.Dense(Dir::Walked(start, frontier))) {
            if constexpr (kRanksLater) return SearchPastEnds<Dir, V, kFolded>(needle, text, n, past, verify.Work());
            if (carried.rankAt == kHandsBackWhenDense) return DenseFrom(past);
            if (kMayLearn && MayLearnAgain(needle.ranked)) {
              return LearnedSearch<Dir, V, kFolded, false>(needle, text, n, past, verify.Work());
            }
            if (IsSettled(needle.ranked)) {
              return WidenedSearch<Dir, V, kFolded, N>(needle, text, n, past, verify.Work());
            }
            return WidenedStretches<Dir, V, kFolded, N>(needle, text, n, past, verify.Work());
          }
        } else if constexpr (N == kMaxFilterBytes) {
          if (density.Dense(Dir::Walked(start, frontier))) {
            // Under a sampled search that handed over, sampling again would
            // nest one more search and its table on the stack each time a
            // text of near copies of the pattern turned the filters dense
            // in turn: the stack grew with the text.
            if (needle.length >= kSampledFromWhenDense && t_samplingOnStack == 0) {
              return SampledSearch<Dir, V, kFolded, kMaxFilterBytes>(needle, text, n, past, verify.Work());
            }
            return PairScan<Dir, V, kFolded, kWideFilterBytes>(needle, text, n, WideFilter(needle, kFolded), past,
                                                               {verify.Work(), -1});
          }
        }
      }
      frontier = step;
    }
    return VerifyByVectors<Dir>(probe, verify, text, frontier, count);
  }
}

template <class Dir, class V, bool kFolded, int N>
std::int64_t WidenedSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t work) {
  constexpr int kMore = NextFilterWidth(N);
  return PairScan<Dir, V, kFolded, kMore>(needle, text, n, ChooseFilterPositions(needle, kFolded, kMore), frontier,
                                          {work, -1});
}

}  // namespace
}  // namespace tarnik
