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
// read, takes the two pattern bytes of different values least frequent
// there, and goes on with them as a pair, beyond the frontier, returning
// what the long scan returns. The pair, marked learned, is noted for the
// search's entry (t_learnedFilter), which keeps it in the handle's word:
// a host searches many texts of one kind with one handle, and its next
// searches start with the pair. A learned pair whose candidates come densely
// too widens as any pair does, and is not learned again.
#pragma once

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

// The pattern position least frequent in the sample, and the least
// frequent of another value, ties broken by the typical ranking and then
// by position; a pattern of one value throughout pairs its ends.
template <bool kFolded>
FilterPositions ChooseTwoFromCounts(const Needle& needle, const std::uint16_t (&counts)[256]) {
  const auto key = [&](int j) {
    const unsigned char b = needle.bytes[j];
    return std::uint64_t{counts[b]} << 32 | std::uint64_t(Frequency(b, kFolded)) << 16 | std::uint64_t(j);
  };
  int rarest = 0;
  for (int j = 1; j < needle.length; ++j) {
    if (key(j) < key(rarest)) rarest = j;
  }
  int second = -1;
  for (int j = 0; j < needle.length; ++j) {
    if (needle.bytes[j] != needle.bytes[rarest] && (second < 0 || key(j) < key(second))) second = j;
  }
  return RarestAndOther(rarest, second < 0, second < 0 ? 0 : second, needle.length);
}

template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t LearnedSearch(const Needle& needle, const unsigned char* text,
                                                     std::int64_t n, std::int64_t frontier, std::int64_t work) {
  std::uint16_t counts[256];
  CountBytes<kFolded>(Dir::kBackward ? text + frontier : text + frontier - kLearnedSample, kLearnedSample, counts);
  const FilterPositions pair = ChooseTwoFromCounts<kFolded>(needle, counts);
  Needle learned = needle;
  learned.ranked = PackLearnedPair(pair.at[0], pair.at[1]);
  t_learnedFilter = std::uint64_t{learned.ranked} << 32 | needle.ranked;
  return PairScan<Dir, V, kFolded, 2>(learned, text, n, pair, frontier, {work, -1});
}

}  // namespace
}  // namespace tarnik
