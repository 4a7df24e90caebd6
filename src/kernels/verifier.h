// Verification of the candidates a filter lets through, and the guard that
// keeps every search linear.
//
// Verifier<V, kFolded> takes candidate alignments (one at a time, or a
// vector's mask of them), compares each with the pattern and returns the
// first (forwards) or last (backwards) that matches, or -1. It counts the
// bytes its failed candidates examined: once that work passes
// kGuardAllowance plus kGuardBytesPerTextByte per byte of text passed
// (OverBudget), the stage that owns it hands the rest of the region to the
// Boyer-Moore loop (FallbackFrom, FallbackBelow), which no text can make
// slower than linear. Where a step's lanes are crowded, a failed candidate
// also rules out the alignments that span a byte the pattern lacks.
//
// Density counts a filter's candidates, so that a stage can tell when its
// filter passes too densely and hand over to a wider one or to sampling;
// Carried is what one filter passes on to the next (the work spent so far,
// and where the ends filter gives way to the ranked bytes).
#pragma once

#include <utility>

#include "vector_probe.h"

namespace tarnik {
namespace {

// What a search carries from one filter to the next: the work the earlier
// ones spent on failed candidates, which the guard keeps counting, so that
// a hostile text pays the allowance once, not once per filter; and, while
// the filter tests the pattern's ends, the alignment from which (forwards)
// or below which (backwards) it ranks the bytes for a better one; any other
// filter carries -1 there, or kHandsBackWhenDense. Two words, so that it
// travels in registers.
struct Carried {
  std::int64_t work = 0;
  std::int64_t rankAt = -1;
};

// The handle's filter, tried again past a stretch that a wider filter
// took: where it runs dense once more, the scan hands back DenseFrom its
// frontier rather than widening (WidenedStretches).
constexpr std::int64_t kHandsBackWhenDense = -2;

// What a scan that hands back when dense returns: below -1, so that no
// answer and no miss is taken for it.
constexpr std::int64_t DenseFrom(std::int64_t frontier) { return -2 - frontier; }
constexpr std::int64_t FrontierOfDense(std::int64_t handedBack) { return -2 - handedBack; }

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
  // crowds them; only there, since elsewhere the test stopped the verifier
  // being inlined.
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
  // other alignment that spans that byte: where the text holds the
  // pattern's bytes everywhere but a few places, every lane of a step is
  // such a candidate. The lanes ruled out are charged to the guard as the
  // work of verifying them, so that it hands over as soon as it would have.
  // Only crowded masks look the byte up: elsewhere the lookup rules out
  // nothing and cost 5%. (Both directions' tables hold the pattern's length
  // exactly for the bytes it lacks.)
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

  // A copy, so that a search whose needle is in registers keeps it there;
  // field by field, since one wide load of a needle the caller has just
  // stored waits for those narrower stores.
  Needle needle_;
  const unsigned char* text_;
  std::int64_t n_;
  std::int64_t work_;
};

// Counts candidates, to tell when the filter lets too many through, and
// the steps it passes whose confirming bytes then leave none: a filter
// that passes many steps (three letters of DNA-like text ignoring case, a
// pair learned from an unlike stretch of text) leaves its confirming bytes
// to do the filtering, testing them and its own at a branch mispredicted
// each time, though few candidates are left to count; it widens too.
class Density {
 public:
  explicit Density(std::int64_t stepBytes) : stepBytes_(stepBytes) {}
  void Add(std::uint64_t mask) { seen_ += __builtin_popcountll(mask); }
  void AddUnconfirmed() { ++unconfirmed_; }
  bool Dense(std::int64_t passed) const {
    return passed >= 4096 && (seen_ * kDenseCandidateSpacing > passed ||
                              unconfirmed_ * kDenseAtUnconfirmedSteps * stepBytes_ > passed);
  }
  // Dense enough to learn a filter from the text (learned_filter.h), a cost
  // paid once per handle: a step in kLearnAtUnconfirmedSteps that passes
  // only to be rejected by the confirming bytes already costs a branch
  // mispredicted for each, several steps' worth of reading.
  bool WorthLearning(std::int64_t passed) const {
    return passed >= 4096 && (seen_ * kDenseCandidateSpacing > passed ||
                              unconfirmed_ * kLearnAtUnconfirmedSteps * stepBytes_ > passed);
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
  if constexpr (V::kMaskCostsMore) {
    if (V::None(V::Or(first, second))) return 0;
  }
  return V::Mask(first) | std::uint64_t{V::Mask(second)} << V::kWidth;
}

template <bool kFolded>
bool ScalarProbe(const Needle& needle, const FilterPositions& chosen, const unsigned char* alignment) {
  for (int k = 0; k < chosen.count; ++k) {
    if (!PassesAs(alignment[chosen.at[k]], needle.bytes[chosen.at[k]], kFolded)) return false;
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

// How many of the first `used` chosen bytes of a folded pattern are
// letters. Where none is, the filter tests them exactly, the same test with
// one instruction less per byte (a folded filter ran at 0.9x); the
// candidates are still verified ignoring case.
inline int LettersChosen(const Needle& needle, const FilterPositions& chosen, int used) {
  int letters = 0;
  for (int k = 0; k < kWideFilterBytes; ++k) {
    letters += k < used && k < chosen.count && CaseBitOf(needle.bytes[chosen.at[k]]) != 0;
  }
  return letters;
}
inline bool AnyLetterChosen(const Needle& needle, const FilterPositions& chosen, int used) {
  return LettersChosen(needle, chosen, used) != 0;
}

// A pair of one letter and another byte, the letter first, for the probe
// that tests only its first byte folded.
inline FilterPositions LetterFirst(const Needle& needle, const FilterPositions& pair) {
  if (CaseBitOf(needle.bytes[pair.at[0]]) != 0) return pair;
  FilterPositions swapped = pair;
  std::swap(swapped.at[0], swapped.at[1]);
  return swapped;
}

// The search beyond the frontier with the two pattern bytes ranked
// rarest; defined below, with the ranking. `rankAt` as the scan carries it.
template <class Dir, class V, bool kFolded>
std::int64_t RankedSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                          std::int64_t work, std::int64_t rankAt = -1);

}  // namespace
}  // namespace tarnik
