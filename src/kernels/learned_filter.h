// The ranked filter learned from the text: where the bytes ranked rare in
// typical texts are common in this one (UTF-8 of other scripts, where the
// high bytes are most of the text; capitals in protein sequences; zero
// bytes in executables), the long scan's pair lets candidates through
// densely, and widening it to more bytes of the same ranking still tests
// common bytes at every vector.
//
// LearnedSearch is chosen by the long scan (filter_scan.h) when a filter of
// one or two bytes ranked for typical texts finds its candidates dense:
// it counts the bytes of the kLearnedSample bytes of text the scan has just
// read, takes the pair of pattern bytes that pass together least often
// there, and goes on with it, beyond the frontier, returning what the long
// scan returns. The pair, marked learned, is noted for the search's entry
// (t_learnedFilter), which keeps it in the handle's word: a host searches
// many texts of one kind with one handle, and its next searches start with
// the pair.
//
// A kept pair whose candidates come densely (a file whose far end is of
// another kind: the tables of one standard after another's) is learned
// again for the rest of a long scan only. Where that finds no better pair,
// or scans in a row end soon after, the handle settles on a pair and learns
// no more; a pair learned again that runs dense widens as any pair does.
#pragma once

#include <algorithm>
#include <utility>

#include "sampled_search.h"

namespace tarnik {
namespace {

// The text counted: the last 4 KiB read, all of it behind the frontier,
// since a scan finds its candidates dense only after 4096 alignments.
constexpr std::int64_t kLearnedSample = 4096;

// Counts of each byte value in the sample, folded as the verifier folds.
template <bool kFolded>
void CountBytes(const unsigned char* sample, std::int64_t size, std::uint16_t (&counts)[256]) {
  std::fill(std::begin(counts), std::end(counts), std::uint16_t{0});
  for (std::int64_t k = 0; k < size; ++k) ++counts[TextByte<kFolded>(sample[k])];
}

// The pair is chosen among this many pattern positions of different values,
// those least frequent in the sample, by how often the two pass together:
// bytes that come together (the '_' and '3' of "alpha_3" in every record
// of a JSON table) pass as often as the rarer alone. Against the two least
// frequent, the pass count of the pair chosen over the whole text (mean
// of m = 6 to 64, samples at three places of each text) is 0.94-1.19x,
// geometric mean per kind; 8 candidates gained nothing more.
constexpr int kLearnedCandidates = 6;

// The pattern positions of different values least frequent in the sample,
// ties broken by the typical ranking and then by position; fewer where the
// pattern has fewer values.
template <bool kFolded>
int LeastFrequentPositions(const Needle& needle, const std::uint16_t (&counts)[256],
                           int (&chosen)[kLearnedCandidates]) {
  const auto key = [&](int j) {
    const unsigned char b = needle.bytes[j];
    return std::uint64_t{counts[b]} << 32 | std::uint64_t(Frequency(b, kFolded)) << 16 | std::uint64_t(j);
  };
  int taken = 0;
  for (int j = 0; j < needle.length; ++j) {
    // A later position of a value taken has the larger key.
    bool seen = false;
    for (int k = 0; k < taken; ++k) seen |= needle.bytes[chosen[k]] == needle.bytes[j];
    if (seen || (taken == kLearnedCandidates && key(j) > key(chosen[taken - 1]))) continue;
    int at = taken < kLearnedCandidates ? taken++ : taken - 1;
    for (; at > 0 && key(j) < key(chosen[at - 1]); --at) chosen[at] = chosen[at - 1];
    chosen[at] = j;
  }
  return taken;
}

// One bit per alignment of the sample: whether its byte at the position
// matches, as the filter tests it.
using SampleBits = std::uint64_t[kLearnedSample / 64];
template <class V, bool kFolded>
void MarkMatches(const unsigned char* alignments, unsigned char b, SampleBits& bits) {
  const auto caseBit = V::Splat(kFolded ? CaseBitOf(b) : 0);
  const auto want = V::Splat(kFolded ? b | CaseBitOf(b) : b);
  std::fill(std::begin(bits), std::end(bits), std::uint64_t{0});
  for (std::int64_t k = 0; k < kLearnedSample; k += V::kWidth) {
    const std::uint32_t lanes = V::Mask(V::Eq(V::Or(V::Load(alignments + k), caseBit), want));
    bits[k / 64] |= std::uint64_t{lanes} << (k % 64);
  }
}

inline std::int64_t CountTogether(const SampleBits& a, const SampleBits& b) {
  std::int64_t together = 0;
  for (int k = 0; k < kLearnedSample / 64; ++k) together += __builtin_popcountll(a[k] & b[k]);
  return together;
}

// The pair of candidates that passes least often in the sample, estimated
// as the larger of the count together and what the two counts alone imply:
// a few thousand alignments cannot tell one pair that never passes from
// another, and many pairs pass nowhere in them. Ties go to the pair of
// rarer bytes; a pattern of one value throughout pairs its ends.
struct SamplePair {
  FilterPositions pair;
  std::int64_t passes;  // the estimate, in alignments of the sample
};
template <class V, bool kFolded>
SamplePair ChoosePairFromSample(const Needle& needle, const unsigned char* alignments,
                                const std::uint16_t (&counts)[256]) {
  int chosen[kLearnedCandidates];
  const int taken = LeastFrequentPositions<kFolded>(needle, counts, chosen);
  if (taken < 2) return {RarestAndOther(chosen[0], true, 0, needle.length), kLearnedSample};
  SampleBits bits[kLearnedCandidates];
  std::int64_t alone[kLearnedCandidates];
  for (int k = 0; k < taken; ++k) {
    MarkMatches<V, kFolded>(alignments + chosen[k], needle.bytes[chosen[k]], bits[k]);
    alone[k] = CountTogether(bits[k], bits[k]);
  }
  std::pair<std::int64_t, std::int64_t> best{INT64_MAX, INT64_MAX};
  FilterPositions pair{2, {chosen[0], chosen[1]}};
  for (int i = 0; i < taken; ++i) {
    for (int j = i + 1; j < taken; ++j) {
      const std::int64_t product = alone[i] * alone[j];
      const std::pair<std::int64_t, std::int64_t> key{
          std::max(CountTogether(bits[i], bits[j]), product / kLearnedSample), product};
      if (key < best) {
        best = key;
        pair = {2, {chosen[i], chosen[j]}};
      }
    }
  }
  return {pair, best.first};
}

// Notes the word for the entry to keep in place of the handle's kept pair,
// or of the pair this search learned first.
inline void NoteKept(std::uint32_t kept, std::uint32_t word) {
  const std::uint64_t from = t_learnedFilter != 0 ? t_learnedFilter & 0xFFFFFFFFu : kept;
  t_learnedFilter = std::uint64_t{word} << 32 | from;
}

template <class Dir, class V, bool kFolded, bool kKeep>
__attribute__((noinline)) std::int64_t LearnedSearch(const Needle& needle, const unsigned char* text,
                                                     std::int64_t n, std::int64_t frontier, std::int64_t work) {
  if constexpr (!kKeep) {
    if (Dir::Left(frontier, n - needle.length + 1) < kLearnAgainWithAlignmentsLeft) {
      return WidenedSearch<Dir, V, kFolded, 2>(needle, text, n, frontier, work);
    }
  }
  std::uint16_t counts[256];
  const unsigned char* sample = Dir::kBackward ? text + frontier : text + frontier - kLearnedSample;
  CountBytes<kFolded>(sample, kLearnedSample, counts);
  const auto [pair, passes] = ChoosePairFromSample<V, kFolded>(needle, sample, counts);
  Needle learned = needle;
  learned.ranked = PackLearnedPair(pair.at[0], pair.at[1], kKeep);
  if constexpr (kKeep) {
    t_learnedFilter = std::uint64_t{learned.ranked} << 32 | needle.ranked;
    return PairScan<Dir, V, kFolded, 2>(learned, text, n, pair, frontier, {work, -1});
  } else {
    // No pair would pass less densely than the kept one does (DNA-like
    // text): widen, as any dense pair does.
    const bool noBetter = passes * kDenseCandidateSpacing >= kLearnedSample;
    const std::int64_t found = noBetter ? WidenedSearch<Dir, V, kFolded, 2>(needle, text, n, frontier, work)
                                        : PairScan<Dir, V, kFolded, 2>(learned, text, n, pair, frontier, {work, -1});
    // Learning again was in vain where it found no better pair, or where
    // the scan ended soon after. After kInVainBeforeSettling scans in a row
    // in vain, the handle settles, on its kept pair or on the pair last
    // learned, and stops paying for learning again; a scan that goes on far
    // after learning counts them from 0 again.
    const int inVain = InVainCount(needle.ranked);
    if (noBetter || (found >= 0 && Dir::Walked(frontier, found) < kLearnedAgainInVainWithin)) {
      const std::uint32_t last = noBetter ? needle.ranked : PackLearnedPair(pair.at[0], pair.at[1]);
      NoteKept(needle.ranked,
               inVain + 1 >= kInVainBeforeSettling ? Settled(WithInVainCount(last, 0))
                                                   : WithInVainCount(needle.ranked, inVain + 1));
    } else if (inVain != 0) {
      NoteKept(needle.ranked, WithInVainCount(needle.ranked, 0));
    }
    return found;
  }
}

}  // namespace
}  // namespace tarnik
