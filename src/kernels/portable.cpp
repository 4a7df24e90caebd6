// The portable kernels: the Boyer-Moore loop over the record's
// bad-character tables, with a tight skip loop, memchr for single bytes and
// a guard that hands hostile inputs to a linear-time scan; and the scalar
// pieces the vector kernels share (that loop as their fallback, the choice
// of filter bytes).

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "case_fold.h"
#include "filter_choice.h"
#include "kernels.h"
#include "scalar_compare.h"
#include "search_entry.h"

namespace tarnik {
namespace {

struct Exact {
  static constexpr bool kFolded = false;
  static unsigned char Of(unsigned char c) { return c; }
};
struct Folded {
  static constexpr bool kFolded = true;
  static unsigned char Of(unsigned char c) { return FoldCase(c); }
};

std::int64_t Larger(std::int64_t a, std::int64_t b) { return a > b ? a : b; }

std::int64_t GuardLimit(std::int64_t passed) {
  return kGuardAllowance + kGuardBytesPerTextByte * passed;
}

// Knuth-Morris-Pratt over byte views: text(i) and pattern(q) give the i-th
// text byte and q-th pattern byte in scan order (reversed for backward
// search, folded when ignoring case). Returns the scan index of the first
// occurrence's last byte, or -1.
template <class TextAt, class PatternAt>
std::int64_t KnuthMorrisPratt(TextAt text, std::int64_t n, PatternAt pattern, std::uint16_t m) {
  // border[q]: length of the longest proper border of the first q bytes.
  std::uint16_t border[kMaxPatternLength + 1];
  border[0] = 0;
  if (m > 0) border[1] = 0;
  for (std::uint16_t q = 1, k = 0; q < m; ++q) {
    while (k > 0 && pattern(q) != pattern(k)) k = border[k];
    if (pattern(q) == pattern(k)) ++k;
    border[q + 1] = k;
  }
  // Strong borders: a border followed by the byte that just failed would
  // fail too, so a mismatch skips it. Without this a periodic pattern walks
  // a chain of such borders on every mismatch.
  for (std::uint16_t q = 1; q < m; ++q) {
    if (pattern(border[q]) == pattern(q)) border[q] = border[border[q]];
  }
  std::uint16_t q = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned char c = text(i);
    while (q > 0 && pattern(q) != c) q = border[q];
    if (pattern(q) == c) ++q;
    if (q == m) return i;
  }
  return -1;
}

template <class Bytes>
std::int64_t LinearFindIn(const Needle& needle, const unsigned char* text, std::int64_t n) {
  const unsigned char* p = needle.bytes;
  const std::int64_t end = KnuthMorrisPratt([text](std::int64_t i) { return Bytes::Of(text[i]); }, n,
                                            [p](std::uint16_t q) { return p[q]; }, needle.length);
  return end < 0 ? -1 : end - needle.length + 1;
}

template <class Bytes>
std::int64_t LinearRFindIn(const Needle& needle, const unsigned char* text, std::int64_t n) {
  const unsigned char* p = needle.bytes;
  const std::uint16_t m = needle.length;
  const std::int64_t end = KnuthMorrisPratt(
      [text, n](std::int64_t i) { return Bytes::Of(text[n - 1 - i]); }, n,
      [p, m](std::uint16_t q) { return p[m - 1 - q]; }, m);
  return end < 0 ? -1 : n - 1 - end;
}

// A table entry of m marks a byte the pattern lacks: an alignment ending
// (backwards: starting) on it moves on by the pattern's whole length. Where
// kLeaps alignments in a row do, the loops below take them in one step:
// loads that do not wait for each other, where the step by step loop waits
// for each load and lookup before the next. A text of long runs of pattern
// bytes broken up by others spends nearly all its time there.
constexpr int kLeaps = 8;

template <class Bytes>
struct LeapTest {
  const std::uint16_t* table;
  const unsigned char* text;
  std::uint16_t m;

  // Whether the bytes at `at` and at the kLeaps - 1 positions each `stride`
  // further on (backwards: a negative stride) are all lacked. Without
  // branches between the tests, and an exclusive or and an or for each
  // (a comparison, a flag set and an and, where it spends most of its time
  // on a hostile text, were 2% to 4% slower).
  bool AllLacked(std::int64_t at, std::int64_t stride) const {
    const unsigned char* byte = text + at;
    unsigned differs = 0;
    for (int k = 0; k < kLeaps; ++k, byte += stride) differs |= table[Bytes::Of(*byte)] ^ m;
    return differs == 0;
  }
};

// The forward loop: the alignment ending at text position `end` (1-based)
// is compared from the pattern's last byte backwards; a mismatch moves it on
// by the larger of the table entry and the bytes examined.
template <class Bytes>
std::int64_t BoyerMooreFind(const Needle& needle, const unsigned char* text, std::int64_t n) {
  const std::uint16_t m = needle.length;
  const unsigned char* p = needle.bytes;
  const std::uint16_t* table = needle.shift;
  std::int64_t end = m;
  std::int64_t work = 0;
  const LeapTest<Bytes> leaps{table, text, m};
  for (;;) {
    while (end + (kLeaps - 1) * m <= n && leaps.AllLacked(end - 1, m)) end += kLeaps * m;
    // While the last byte mismatches, the shift is the table entry, which is
    // 0 exactly for the pattern's last byte. Unrolled where no bound check
    // is needed between steps.
    std::uint16_t t;
    while (end + 2 * kMaxPatternLength <= n) {
      if ((t = table[Bytes::Of(text[end - 1])]) == 0) break;
      end += t;
      if ((t = table[Bytes::Of(text[end - 1])]) == 0) break;
      end += t;
    }
    for (;;) {
      if (end > n) return -1;
      if ((t = table[Bytes::Of(text[end - 1])]) == 0) break;
      end += t;
    }
    // The rest from the right: the first mismatch found is the highest.
    const auto same = static_cast<std::uint16_t>(ScalarCommonSuffix<Bytes::kFolded>(text + end - m, p, m - 1u));
    const std::int64_t i = end - 1 - same;
    const auto j = static_cast<std::uint16_t>(m - 1 - same);
    if (j == 0) return end - m;
    work += m - j;
    if (work > GuardLimit(end)) {
      const std::int64_t start = end - m;
      const std::int64_t r = LinearFindIn<Bytes>(needle, text + start, n - start);
      return r < 0 ? -1 : start + r;
    }
    end = i + Larger(m - j + 1, table[Bytes::Of(text[i - 1])]);
  }
}

// The backward loop, the mirror image: the alignment starting at `start` is
// compared from the pattern's first byte forwards and moves down on a
// mismatch.
template <class Bytes>
std::int64_t BoyerMooreRFind(const Needle& needle, const unsigned char* text, std::int64_t n) {
  const std::uint16_t m = needle.length;
  const unsigned char* p = needle.bytes;
  const std::uint16_t* table = needle.shift;
  std::int64_t start = n - m;
  std::int64_t work = 0;
  const LeapTest<Bytes> leaps{table, text, m};
  for (;;) {
    while (start >= (kLeaps - 1) * m && leaps.AllLacked(start, -m)) start -= kLeaps * m;
    std::uint16_t t;
    while (start >= 2 * kMaxPatternLength) {
      if ((t = table[Bytes::Of(text[start])]) == 0) break;
      start -= t;
      if ((t = table[Bytes::Of(text[start])]) == 0) break;
      start -= t;
    }
    for (;;) {
      if (start < 0) return -1;
      if ((t = table[Bytes::Of(text[start])]) == 0) break;
      start -= t;
    }
    const auto q = static_cast<std::uint16_t>(ScalarCommonPrefix<Bytes::kFolded>(text + start, p, 1, m));
    if (q == m) return start;
    work += q;
    if (work > GuardLimit(n - start)) return LinearRFindIn<Bytes>(needle, text, start + m);
    start = start + q - Larger(q + 1, table[Bytes::Of(text[start + q])]);
  }
}

std::int64_t Find(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n) {
  const Needle needle = ForwardNeedle<false>(record);
  if (needle.length == 1) {
    const void* hit = std::memchr(text, needle.bytes[0], static_cast<std::size_t>(n));
    return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - text;
  }
  return BoyerMooreFind<Exact>(needle, text, n);
}

std::int64_t RFind(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n) {
  const Needle needle = BackwardNeedle<false>(record);
  if (needle.length == 1) {
    const unsigned char* hit = FindLastByte(text, needle.bytes[0], n);
    return hit == nullptr ? -1 : hit - text;
  }
  return BoyerMooreRFind<Exact>(needle, text, n);
}

std::int64_t FindIC(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n) {
  return BoyerMooreFind<Folded>(ForwardNeedle<true>(record), text, n);
}

std::int64_t RFindIC(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n) {
  return BoyerMooreRFind<Folded>(BackwardNeedle<true>(record), text, n);
}

// The four as the search entry takes them, every pattern from the record.
struct PortableSearches {
  static constexpr bool kCopiesShortPatterns = false;
  template <bool kFolded, bool kBackward>
  static std::int64_t Search(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                             std::uint32_t /*ranked*/) {
    if constexpr (kBackward) return kFolded ? RFindIC(record, text, n) : RFind(record, text, n);
    return kFolded ? FindIC(record, text, n) : Find(record, text, n);
  }
};

}  // namespace

const unsigned char* FindLastByte(const unsigned char* text, unsigned char b, std::int64_t n) {
#if defined(__GLIBC__)
  return static_cast<const unsigned char*>(memrchr(text, b, static_cast<std::size_t>(n)));
#else
  for (std::int64_t i = n; i-- > 0;) {
    if (text[i] == b) return text + i;
  }
  return nullptr;
#endif
}

std::int64_t FallbackFind(const Needle& needle, const unsigned char* text, std::int64_t n, bool folded) {
  return folded ? BoyerMooreFind<Folded>(needle, text, n) : BoyerMooreFind<Exact>(needle, text, n);
}

std::int64_t FallbackRFind(const Needle& needle, const unsigned char* text, std::int64_t n, bool folded) {
  return folded ? BoyerMooreRFind<Folded>(needle, text, n) : BoyerMooreRFind<Exact>(needle, text, n);
}

namespace {

// The free position farthest from every chosen one, the first of equals:
// an end of the pattern or the middle of the widest gap between chosen
// positions, whichever lies farthest from its nearest chosen neighbour.
int FarthestFree(const FilterPositions& chosen, int m) {
  int sorted[kWideFilterBytes] = {};
  for (int k = 0; k < chosen.count; ++k) {
    int at = k;
    for (; at > 0 && sorted[at - 1] > chosen.at[k]; --at) sorted[at] = sorted[at - 1];
    sorted[at] = chosen.at[k];
  }
  int best = 0;
  int distance = sorted[0];  // position 0, from the lowest chosen
  for (int k = 1; k < chosen.count; ++k) {
    const int gap = (sorted[k] - sorted[k - 1]) / 2;
    if (gap > distance) {
      distance = gap;
      best = sorted[k - 1] + gap;
    }
  }
  if (m - 1 - sorted[chosen.count - 1] > distance) best = m - 1;
  return best;
}

}  // namespace

__thread std::uint32_t t_nearStage;
__thread std::uint32_t t_nearTally;
__thread std::uint64_t t_learnedFilter;
__thread std::uint32_t t_samplingOnStack;
__thread const unsigned char* t_denseWideGroups;
__thread std::uint32_t t_wideFirstSearches;
__thread ShortSieveNote t_shortSieve;

KeptGroupSet* ThreadKeptGroupSets() {
  // Freed as the thread exits; a thread that never samples allocates none.
  thread_local const std::unique_ptr<KeptGroupSet[]> kept(new (std::nothrow) KeptGroupSet[2]);
  return kept.get();
}

FilterPositions ChooseFilterPositions(const Needle& needle, bool folded, int wanted) {
  const unsigned char* p = needle.bytes;
  const std::uint16_t m = needle.length;
  if (wanted == 2 && m >= 2) return folded ? ChooseTwo<true>(p, m) : ChooseTwo<false>(p, m);
  // This runs when a search widens its filter, on texts that defeat the
  // narrower one, so it must not cost much more than the narrow choice:
  // one pass for each value's first position, then the rarest values.
  // A key packs a value's frequency above its first position, so the
  // smallest key is the rarest value, leftmost among equals.
  std::uint32_t keys[256];
  int distinct = 0;
  bool seen[256] = {};
  for (std::uint16_t j = 0; j < m; ++j) {
    if (seen[p[j]]) continue;
    seen[p[j]] = true;
    keys[distinct++] = static_cast<std::uint32_t>(Frequency(p[j], folded)) << 16 | j;
  }
  const int count = wanted < m ? wanted : m;
  const int rare = count < distinct ? count : distinct;
  std::partial_sort(keys, keys + rare, keys + distinct);
  FilterPositions chosen{0, {}};
  for (int k = 0; k < rare; ++k) chosen.at[chosen.count++] = static_cast<int>(keys[k] & 0xFFFF);
  // Fewer values than positions wanted: the rest spread out among them.
  while (chosen.count < count) chosen.at[chosen.count++] = FarthestFree(chosen, m);
  // A pattern shorter than the filter repeats its last position, so that a
  // vector probe of `wanted` bytes finds one in every place it reads.
  for (int k = chosen.count; k < kWideFilterBytes; ++k) chosen.at[k] = chosen.at[chosen.count - 1];
  return chosen;
}

const KernelSet& PortableKernels() {
  static constexpr KernelSet kSet = MakeKernelSet<PortableSearches>("portable");
  return kSet;
}

}  // namespace tarnik
