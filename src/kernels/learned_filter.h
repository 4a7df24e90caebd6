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
// again, once in a long scan, and the better pair kept in its place. Where
// that finds no better pair, or scans in a row end soon after, the handle
// settles on a pair and learns no more; a pair learned again that runs
// dense widens as any pair does.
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

// A pair's estimated passes in the sample, the larger of its count
// together and what its two counts alone imply: a few thousand alignments
// cannot tell one pair that never passes from another, and many pairs pass
// nowhere in them. Ties go to the pair of rarer bytes.
using PairKey = std::pair<std::int64_t, std::int64_t>;
inline PairKey KeyOfPair(std::int64_t together, std::int64_t alone, std::int64_t otherAlone) {
  const std::int64_t product = alone * otherAlone;
  return {std::max(together, product / kLearnedSample), product};
}

struct SamplePair {
  FilterPositions pair;
  std::int64_t passes;  // the estimate, in alignments of the sample
};

// Bytes at fixed places in every record of a table (the braces, quotes and
// key of each JSON record) pass together once a record, while the bytes
// that tell the pattern's record from the others are common letters, never
// among the least frequent. Where the candidates' best pair still passes
// densely, the rarest candidate is paired with whichever position passes
// least often where it does: each position tested at each of its passes,
// only while that is at most kPairingTests tests, twice the bytes of the
// sample that the count of bytes reads.
constexpr std::int64_t kPairingTests = 8192;
template <bool kFolded>
void PairWithRarest(const Needle& needle, const unsigned char* alignments, const std::uint16_t (&counts)[256],
                    int rarest, const SampleBits& passes, std::int64_t alone, PairKey& best, FilterPositions& pair) {
  if (best.first * kDenseCandidateSpacing < kLearnedSample || alone * needle.length > kPairingTests) return;
  std::int32_t together[kMaxPatternLength] = {};
  for (int word = 0; word < kLearnedSample / 64; ++word) {
    for (std::uint64_t bits = passes[word]; bits != 0; bits &= bits - 1) {
      const unsigned char* alignment = alignments + word * 64 + __builtin_ctzll(bits);
      for (int j = 0; j < needle.length; ++j) together[j] += PassesAs(alignment[j], needle.bytes[j], kFolded);
    }
  }
  for (int j = 0; j < needle.length; ++j) {
    if (needle.bytes[j] == needle.bytes[rarest]) continue;
    const PairKey key = KeyOfPair(together[j], alone, counts[needle.bytes[j]]);
    if (key < best) {
      best = key;
      pair = {2, {rarest, j}};
    }
  }
}

// The pair of candidates that passes least often in the sample, by
// KeyOfPair, or of the rarest and any position; a pattern of one value
// throughout pairs its ends.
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
  PairKey best{INT64_MAX, INT64_MAX};
  FilterPositions pair{2, {chosen[0], chosen[1]}};
  for (int i = 0; i < taken; ++i) {
    for (int j = i + 1; j < taken; ++j) {
      const PairKey key = KeyOfPair(CountTogether(bits[i], bits[j]), alone[i], alone[j]);
      if (key < best) {
        best = key;
        pair = {2, {chosen[i], chosen[j]}};
      }
    }
  }
  PairWithRarest<kFolded>(needle, alignments, counts, chosen[0], bits[0], alone[0], best, pair);
  return {pair, best.first};
}

// The pair the scan ran with, as WithRankedFilter reads it from the word.
inline FilterPositions KeptPair(const Needle& needle) {
  const int first = FirstOf(needle.ranked), second = SecondOf(needle.ranked);
  if (std::max(first, second) >= needle.length) return {2, {0, needle.length - 1}};
  return {2, {first, second}};
}

// How often a filter of two or three bytes passes in the sample: the same
// bits as the choice's.
template <class V, bool kFolded>
std::int64_t PassesInSample(const Needle& needle, const unsigned char* alignments, const FilterPositions& filter) {
  SampleBits together, bits;
  MarkMatches<V, kFolded>(alignments + filter.at[0], needle.bytes[filter.at[0]], together);
  for (int k = 1; k < filter.count; ++k) {
    MarkMatches<V, kFolded>(alignments + filter.at[k], needle.bytes[filter.at[k]], bits);
    for (int word = 0; word < kLearnedSample / 64; ++word) together[word] &= bits[word];
  }
  return CountTogether(together, together);
}

// Notes the word for the entry to keep in place of the handle's kept pair,
// or of the pair this search learned first.
inline void NoteKept(std::uint32_t kept, std::uint32_t word) {
  const std::uint64_t from = t_learnedFilter != 0 ? t_learnedFilter & 0xFFFFFFFFu : kept;
  t_learnedFilter = std::uint64_t{word} << 32 | from;
}

// The sample of a region's first alignments (backwards: its last), and the
// pair chosen from a sample.
template <class Dir>
const unsigned char* SampleAhead(const unsigned char* text, std::int64_t count) {
  return Dir::kBackward ? text + count - kLearnedSample : text;
}
template <class V, bool kFolded>
FilterPositions PairFromSample(const Needle& needle, const unsigned char* sample) {
  std::uint16_t counts[256];
  CountBytes<kFolded>(sample, kLearnedSample, counts);
  return ChoosePairFromSample<V, kFolded>(needle, sample, counts).pair;
}

// The pair learned from the sample at the region's start (backwards: its
// top), noted for the entry as LearnedSearch notes its own; false where the
// region is too short for a sample. For the near stage, whose searches each
// read too little text to learn from what they have read; the needle comes
// in its parts, so that the stage need not keep one in memory for the call.
template <class Dir, class V, bool kFolded>
__attribute__((noinline, cold)) bool LearnPairAhead(const unsigned char* bytes, std::uint16_t length,
                                                    std::uint32_t ranked, const unsigned char* text, std::int64_t n) {
  const Needle needle{bytes, length, ranked, nullptr};
  const std::int64_t count = n - needle.length + 1;
  if (count < kLearnedSample) return false;
  const FilterPositions pair = PairFromSample<V, kFolded>(needle, SampleAhead<Dir>(text, count));
  t_learnedFilter = std::uint64_t{PackLearnedPair(pair.at[0], pair.at[1])} << 32 | needle.ranked;
  return true;
}

// The same for a near stage whose handle ranked a triple of common bytes,
// which the stage does not test (it tests four fixed bytes, and learns
// nothing from its candidates): the pair, a load less, replaces the
// triple where it passes in the sample more often than the triple does
// less than once in kDenseCandidateSpacing alignments (the Bible's "rom
// hi" planted every 1000 bytes: "m?h" passed 5 times, "r?m" and a third 4,
// and a call took 36 ns against the four bytes' 44); else the triple is
// kept, marked, so that the handle samples no more (DNA-like text ignoring
// case, where every pair of its letters passes far more often than a
// triple: a pair kept there whatever it passed, 0.74x). The region holds
// a sample.
template <class Dir, class V, bool kFolded>
__attribute__((noinline, cold)) void LearnPairForTriple(const unsigned char* bytes, std::uint16_t length,
                                                        std::uint32_t ranked, const unsigned char* text,
                                                        std::int64_t n) {
  const Needle needle{bytes, length, ranked, nullptr};
  const std::int64_t count = n - needle.length + 1;
  const FilterPositions triple{3, {FirstOf(ranked), SecondOf(ranked), ThirdOf(ranked)}};
  if (std::max({triple.at[0], triple.at[1], triple.at[2]}) >= needle.length) return;
  const unsigned char* sample = SampleAhead<Dir>(text, count);
  const FilterPositions pair = PairFromSample<V, kFolded>(needle, sample);
  const std::int64_t more =
      PassesInSample<V, kFolded>(needle, sample, pair) - PassesInSample<V, kFolded>(needle, sample, triple);
  const bool better = more * kDenseCandidateSpacing < kLearnedSample;
  const std::uint32_t word = better ? PackLearnedPair(pair.at[0], pair.at[1]) : TripleKept(ranked);
  t_learnedFilter = std::uint64_t{word} << 32 | ranked;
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
    // No pair would pass less densely than the kept one does in the same
    // sample (DNA-like text, or the kept pair learned from text of this
    // kind): widen, as any dense pair does.
    const bool noBetter = passes * kDenseCandidateSpacing >= kLearnedSample &&
                          passes * 2 > PassesInSample<V, kFolded>(needle, sample, KeptPair(needle));
    const std::int64_t found = noBetter ? WidenedSearch<Dir, V, kFolded, 2>(needle, text, n, frontier, work)
                                        : PairScan<Dir, V, kFolded, 2>(learned, text, n, pair, frontier, {work, -1});
    // The handle keeps the better pair from now on: its next scans most
    // likely start where this one's text goes on. Learning again was in
    // vain where it found no better pair, or where the scan ended soon
    // after. After kInVainBeforeSettling scans in a row in vain, the handle
    // settles and stops paying for learning again; a scan that goes on far
    // after learning counts them from 0 again, one in between leaves the
    // count as it is.
    const std::int64_t walked =
        found >= 0 ? Dir::Walked(frontier, found) : Dir::Left(frontier, n - needle.length + 1);
    const int inVain = noBetter || walked < kLearnedAgainInVainWithin ? InVainCount(needle.ranked) + 1
                       : walked >= kLearnedAgainPaidWithin           ? 0
                                                                      : InVainCount(needle.ranked);
    const std::uint32_t next = noBetter ? needle.ranked : PackLearnedPair(pair.at[0], pair.at[1]);
    const std::uint32_t word =
        inVain >= kInVainBeforeSettling ? Settled(WithInVainCount(next, 0)) : WithInVainCount(next, inVain);
    if (word != needle.ranked) NoteKept(needle.ranked, word);
    return found;
  }
}

}  // namespace
}  // namespace tarnik
