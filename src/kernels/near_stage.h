// The near stage: a long pattern's first kNearAlignments alignments,
// searched two vectors at a time without the long scan's set-up.
//
// Chosen (NearFirst) where this thread's last long scan found its pattern
// near where it began, as it does where a host counts a frequent pattern's
// occurrences. Takes the needle and the region; returns a NearResult: the
// occurrence, or -1 and the alignment from which (backwards: below which)
// the long scan goes on. Its filter is the ranked pair, or four fixed bytes
// (the ends, the middle and the second) for a while after two bytes let
// candidates through densely: t_nearStage keeps both notes per thread, for
// this stage and for the short lines and regions, which note dense
// candidates the same way (NoteNearCandidates).
#pragma once

#include "learned_filter.h"

namespace tarnik {
namespace {

// Where a host counts a frequent long pattern's occurrences, most calls find
// it within a few hundred bytes, and the long scan's set-up (its frame, its
// filters' bytes, the confirming positions, the vectors kept across
// verification) was most of the call. So where this thread's last long
// search found its pattern within kNearAlignments alignments of where it
// began, the next tests its own first ones two vectors at a time on the
// pattern's ranked bytes, and the long scan goes on from where that stops
// (hits every 100 bytes 0.45x to 0.61x the time of the long scan alone; a
// stage of 512 alignments took 1.15x to 1.33x this one's at every 600).
constexpr std::int64_t kNearAlignments = 1024;

// t_nearStage: whether the last long scan found its pattern near where it
// began (kNearHits); the checks of the near zone's first candidate still
// to make (kNearestChecks, in units of kNearestCheck: two where a long
// search last found its pattern there, one fewer for each check since
// that failed);
// and how many of the searches without the long scan's set-up (the near
// stage, short regions and short lines) are still to test four fixed bytes
// instead of two, in units of kFourByteSearch.
constexpr std::uint32_t kNearHits = 1;
constexpr std::uint32_t kNearestCheck = 2;
constexpr std::uint32_t kNearestHits = 2 * kNearestCheck;
constexpr std::uint32_t kNearestChecks = kNearestCheck | kNearestHits;
constexpr std::uint32_t kFourByteSearch = 8;
static_assert(kNearestChecks < kFourByteSearch && (kNearestChecks & kNearHits) == 0);

// Notes, for a long scan that found its pattern after `done` alignments,
// or found none (done < 0), whether it was near where it began, and
// whether in the nearest vector (and so most likely at its first
// candidate).
template <class V>
TARNIK_INLINE void NoteNearHits(std::int64_t done) {
  const std::uint32_t near = done < 0                  ? 0
                             : done <= V::kWidth       ? kNearHits | kNearestHits
                             : done <= kNearAlignments ? kNearHits
                                                       : 0;
  t_nearStage = (t_nearStage & ~(kNearHits | kNearestChecks)) | near;
}
// A search after the long scan's found its pattern at its first candidate:
// the next searches check theirs first (see FirstNearCandidateHit).
TARNIK_INLINE void NoteNearestHit() { t_nearStage = (t_nearStage & ~kNearestChecks) | kNearestHits; }
// A check whose candidate failed: one check fewer before they stop. Where
// hits alternate, one a few bytes on and the next a few dozen (lines that
// hold the pattern twice), a check only after a hit there checked just
// before the far ones, and never found anything (0.5 mispredicted branches
// a call more).
TARNIK_INLINE void NoteNearestMiss() { t_nearStage -= kNearestCheck; }

// Whether to search near the region's start first: the last long scan
// found its pattern near where it began, and this region is long enough
// for both stages.
template <class V>
bool NearFirst(std::int64_t count) {
  return (t_nearStage & kNearHits) != 0 && count >= kNearAlignments + 4 * V::kWidth;
}

// Whether a vector fits past every candidate of the near zone forwards:
// always so in the stage's regions (NearFirst), and tested so that the
// compiler knows it, and drops the narrower comparisons with the calls and
// the frame they need. Backwards the candidates lie at the region's top,
// where none may fit, and nothing is tested.
template <class Dir, class V>
TARNIK_INLINE bool VectorFitsPastNearCandidates(std::int64_t n) {
  return Dir::kBackward || n >= kNearAlignments + 4 * V::kWidth;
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
      t_nearStage = (t_nearStage & (kNearHits | kNearestChecks)) | kFourByteSearches * kFourByteSearch;
    }
  }
}

// A handle counting a frequent pattern's occurrences may never reach the
// long scan's 4096 alignments in one search, so the near stage would go on
// with a ranked pair that this text makes common (capitals ignoring case in
// protein sequences, letters of one script). So a stage that tested a
// ranked pair not yet learned and met failed candidates adds their work to
// the thread's tally, and once that reaches kNearLearningWork bytes, learns
// a pair from the text ahead (m = 6 to 24: protein ignoring case 1.09x to
// 1.12x, the other kinds 0.93x to 1.09x, within their noise). Only a
// search with failed candidates pays for the tally: counting every
// search's alignments too, to learn at a rate as the long scan does, cost
// 12 instructions a call (a pattern planted every 100 bytes of the Bible,
// m = 16: 0.92x to 0.98x).
constexpr std::uint32_t kNearLearningWork = 64;

template <class Dir, class V, bool kFolded, int N>
TARNIK_INLINE void TallyNearCandidates(const Needle& needle, const unsigned char* text, std::int64_t n,
                                       std::int64_t work) {
  if constexpr (N == 2) {
    if (work == 0 || IsLearned(needle.ranked)) return;
    const auto tally = t_nearTally + static_cast<std::uint32_t>(std::min<std::int64_t>(work, kNearLearningWork));
    const bool learned = tally >= kNearLearningWork &&
                         LearnPairAhead<Dir, V, kFolded>(needle.bytes, needle.length, needle.ranked, text, n);
    t_nearTally = learned ? 0 : tally;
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
// one (0.70x to 0.93x the time of four fixed bytes); where the ranking
// took a third byte (a short pattern of common letters), the four fixed
// bytes, which took "and the" and "of the" 0.92x to 0.96x the ranked
// three's time.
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

// Whether the stage with the four fixed bytes samples its region for a
// pair in place of its handle's triple (LearnPairForTriple): once for the
// handle, in a region that holds a sample.
inline bool LearnsPairForTriple(const Needle& needle, std::int64_t n) {
  return !NearPairFits(needle.ranked, needle.length) && !IsTripleKept(needle.ranked) &&
         n - needle.length + 1 >= kLearnedSample;
}

template <class Dir, class V, bool kFolded, int N, bool kFoldedFilter = kFolded>
TARNIK_INLINE NearResult NearSearchBy(const Needle& needle, const FilterPositions& chosen, const unsigned char* text,
                                      std::int64_t n, std::int64_t start) {
  if constexpr (kFoldedFilter) {
    if (!AnyLetterChosen(needle, chosen, N)) {
      return NearSearchBy<Dir, V, kFolded, N, false>(needle, chosen, text, n, start);
    }
  }
  const Probe<V, kFoldedFilter, N> probe(needle, chosen);
  Verifier<V, kFolded> verify(needle, text, n, 0);
  constexpr std::int64_t W = V::kWidth;
  if (!VectorFitsPastNearCandidates<Dir, V>(n)) return {-1, 0};
  const std::int64_t count = n - needle.length + 1;
  std::int64_t frontier = start;
  for (; Dir::Done(frontier, count) < kNearAlignments; frontier = Dir::Past(frontier, 2 * W)) {
    const unsigned char* block = Dir::BlockAt(text, frontier, 2 * W);
    const std::uint64_t lanes = LanePair<V>(probe.Match(block), probe.Match(block + W));
    if (lanes == 0) continue;
    if (const std::int64_t r = VerifyInOrder<Dir>(verify, Dir::Next(frontier, 2 * W), lanes); r >= 0) {
      const std::int64_t done = Dir::Done(Dir::PastBlock(r, 1), count);
      // Found at the zone's first candidate: so may the next search,
      // checking that alone (FirstNearCandidateHit).
      if (verify.Work() == 0 && needle.length <= W && start == Dir::Start(count)) NoteNearestHit();
      NoteNearCandidates<N>(verify.Work(), done);
      TallyNearCandidates<Dir, V, kFolded, N>(needle, text, n, verify.Work());
      return {r, r};
    }
    if (verify.OverBudget(Dir::Done(frontier, count) + 2 * W)) return {-1, Dir::Past(frontier, 2 * W)};
  }
  NoteNearCandidates<N>(verify.Work(), kNearAlignments);
  TallyNearCandidates<Dir, V, kFolded, N>(needle, text, n, verify.Work());
  return {-1, frontier};
}

// The stage with the pair, or with the four fixed bytes, from the frontier
// `start` of the zone on.
template <class Dir, class V, bool kFolded, bool kPair>
TARNIK_INLINE NearResult NearSearch(const Needle& needle, const unsigned char* text, std::int64_t n,
                                    std::int64_t start) {
  if constexpr (kPair) return NearSearchBy<Dir, V, kFolded, 2>(needle, NearPair(needle.ranked), text, n, start);
  if (LearnsPairForTriple(needle, n)) {
    LearnPairForTriple<Dir, V, kFolded>(needle.bytes, needle.length, needle.ranked, text, n);
  }
  return NearSearchBy<Dir, V, kFolded, kFourFixedBytes>(needle, NearPositions(needle), text, n, start);
}

// Whether the m <= W bytes at `text`, a candidate of the near zone, are the
// pattern's. Forwards a vector from the candidate, which fits
// (VectorFitsPastNearCandidates). Backwards the candidate may lie within a
// vector of the region's top, and a test of the room left there
// mispredicted where hits come a few dozen bytes apart (JSON, m = 6, found
// every 28 bytes: half the calls, 0.5 mispredicted branches a call more
// than forwards), so the length alone chooses: words up to 16 bytes, the
// last ending with the candidate's end (the one word of a shorter pattern,
// shifted), else the first and the last 16 bytes.
template <class Dir, class V, bool kFolded>
TARNIK_INLINE bool NearCandidateMatches(const unsigned char* text, const unsigned char* p, int m) {
  if constexpr (!Dir::kBackward) {
    return DifferingLanes<V, kFolded>(text, p, m) == 0;
  } else {
    if (m <= 8) {
      const int below = 8 * (8 - m);
      return ((TextWord<kFolded>(text + m - 8) ^ PatternWord(p) << below) >> below) == 0;
    }
    if constexpr (V::kWidth > 16) {
      if (m > 16) {
        using Half = typename V::Half;
        return DifferingLanes<Half, kFolded>(text, p, 16) == 0 &&
               DifferingLanes<Half, kFolded>(text + m - 16, p + m - 16, 16) == 0;
      }
    }
    return TextWord<kFolded>(text) == PatternWord(p) && TextWord<kFolded>(text + m - 8) == PatternWord(p + m - 8);
  }
}

// What the check before the near stage found: the occurrence at the first
// candidate of the near zone (at >= 0); that candidate failed
// (kFirstCandidateFailed), and the stage searches the zone from `frontier`,
// past that candidate; or the zone holds no candidate, nor then an occurrence
// (kNoNearCandidate), and the long scan goes on from `frontier`, where the
// zone ends.
constexpr std::int64_t kFirstCandidateFailed = -1;
constexpr std::int64_t kNoNearCandidate = -2;
struct FirstNearCandidate {
  std::int64_t at;
  std::int64_t frontier;
};

// The first candidate of the near zone, compared with the pattern: where a
// host counts a frequent pattern's occurrences, the next one is mostly the
// first candidate, and the stage's frame, needle and verifier were most of
// the call. On the stage's filter, the ranked pair or the four fixed
// bytes (the ends alone, two lead bytes of UTF-8 Greek, passed every 39
// bytes where the pattern came every 300, whose calls then took 1.12x to
// 1.21x the time), a vector at a time (two at a time, as the stage, took
// 1.05x to 1.10x the time where the pattern comes every few bytes, and
// 1.02x to 1.10x where every 100); patterns of up to a vector, in the
// stage's regions (NearFirst), so a vector fits before every candidate's
// end.
template <class Dir, class V, bool kFolded, bool kPair>
TARNIK_INLINE FirstNearCandidate FirstNearCandidateHit(const FINDSTRUCT& record, const unsigned char* text,
                                                       std::int64_t n, std::uint32_t ranked) {
  constexpr std::int64_t W = V::kWidth;
  const int m = record.plen;
  const std::int64_t count = n - m + 1;
  if (m > W || !VectorFitsPastNearCandidates<Dir, V>(n)) return {kFirstCandidateFailed, Dir::Start(count)};
  const unsigned char* p = kFolded ? record.pIC : record.p;
  const Needle needle{p, static_cast<std::uint16_t>(m), 0, nullptr};
  constexpr int N = kPair ? 2 : kFourFixedBytes;
  const Probe<V, kFolded, N> probe(needle, kPair ? NearPair(ranked) : NearPositions(needle));
  std::int64_t frontier = Dir::Start(count);
  for (; Dir::Done(frontier, count) < kNearAlignments; frontier = Dir::Past(frontier, W)) {
    const std::uint32_t lanes = probe.At(Dir::BlockAt(text, frontier, W));
    if (lanes == 0) continue;
    const std::int64_t at = Dir::Next(frontier, W) + Dir::FirstMet(lanes);
    if (NearCandidateMatches<Dir, V, kFolded>(text + at, p, m)) return {at, 0};
    return {kFirstCandidateFailed, Dir::PastBlock(at, 1)};
  }
  return {kNoNearCandidate, frontier};
}

}  // namespace
}  // namespace tarnik
