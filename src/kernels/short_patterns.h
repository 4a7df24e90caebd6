// Patterns of 1 to kMaxFilterBytes (4) bytes: the whole-pattern searches.
//
// The pattern is its own filter: every position is tested, so each lane
// set is an occurrence, nothing is verified and no text can make the
// search read more than the region once. WholeSearch takes the direction,
// the pattern's bytes (a copy made when it was prepared) and a region of
// at least a vector's alignments, and returns the first occurrence met
// (forwards the lowest, backwards the highest) or -1. Patterns with rare
// bytes sieve: they test those first and the others only where they match,
// until the rare bytes prove common in this text, then test every byte for
// a stretch before they sieve again. Scans that go far without an
// occurrence, in one call or in many, choose their sieve again from the
// text they have read, and the thread's note keeps it for the next calls.
// The nearest vector is tested on its own and the next kNearSteps steps one
// vector at a time, so that a frequent pattern is found without the joint
// test's latency. Reached from PairKernels::Short (kernel_entries.h).
#pragma once

#include <cstring>
#include <limits>
#include <tuple>

#include "filter_scan.h"

namespace tarnik {
namespace {

// A pattern of at most kMaxFilterBytes bytes is its own filter: every
// position is tested, so each candidate is an occurrence. There is nothing
// to verify, no candidate to fail, and no text can make the search do more
// than read it once; the first (or last) lane set is the answer.
//
// A pattern with bytes that are rare in typical texts sieves instead: it
// tests one or two of those first and the others only where they match,
// which reads half as much or less per step of a long scan. With common
// bytes only (kRareByteRank), the sieve's first test would pass too often
// to pay.

template <int N>
constexpr FilterPositions EveryPosition() {
  static_assert(N >= 1 && N <= kMaxFilterBytes);
  return {N, {0, N > 1 ? 1 : 0, N > 2 ? 2 : 0, N > 3 ? 3 : 0}};
}

// The probe of every byte of a pattern of N bytes: the whole-pattern test.
template <class V, bool kFolded, int N>
TARNIK_INLINE Probe<V, kFolded, N> WholeProbe(const unsigned char* pattern) {
  return Probe<V, kFolded, N>(Needle{pattern, N, 0, nullptr}, EveryPosition<N>());
}

// A sieve's positions as a bit each, and back: the first one or two of
// the bits set.
inline unsigned MaskOf(const FilterPositions& sieve) {
  return sieve.count == 0 ? 0 : 1u << sieve.at[0] | (sieve.count == 2 ? 1u << sieve.at[1] : 0);
}
inline FilterPositions PositionsOf(unsigned mask) {
  if (mask == 0) return {0, {}};
  const unsigned rest = mask & (mask - 1);
  return {rest == 0 ? 1 : 2, {__builtin_ctz(mask), rest == 0 ? 0 : __builtin_ctz(rest)}};
}

// The first one or two positions of rare bytes. Without branches on the
// bytes: it runs on every search.
template <bool kFolded, int N>
FilterPositions RarePositions(const unsigned char* pattern) {
  unsigned rare = 0;
  for (int j = 0; j < N; ++j) rare |= unsigned{kRareBytes[kFolded][pattern[j]]} << j;
  return PositionsOf(rare);
}

// The sieve for two to four bytes: the R rare ones, then the others. Where
// the text holds the rare ones densely after all (random binary data, where
// every byte value is as common as any), the first test passes in many
// steps and its branch mispredicts; once it has passed kSievePasses times,
// more than once per kSieveDenseBytes of text scanned, the scan tests every
// byte at once instead, for a stretch (kWholeStretch). Only passing steps
// count, so that the steps that fail, nearly all of them in a typical
// text, keep no tally.
constexpr std::int64_t kSievePasses = 4;
constexpr std::int64_t kSieveDenseBytes = 1024;

template <class V, bool kFolded, int N, int R>
class SieveProbe {
  static_assert(N >= 2 && N <= 4 && R >= 1 && R <= 2 && R < N);

 public:
  static constexpr bool kSieve = true;

  // Always inlined, as Probe's.
  TARNIK_INLINE SieveProbe(const unsigned char* pattern, const FilterPositions& rare)
      : rare_(Needle{pattern, N, 0, nullptr}, rare), others_(Needle{pattern, N, 0, nullptr}, Others(rare)) {}

  TARNIK_INLINE typename V::Reg Match(const unsigned char* alignment) const {
    return V::And(rare_.Match(alignment), others_.Match(alignment));
  }
  TARNIK_INLINE std::uint32_t At(const unsigned char* alignment) const { return LanesOf<V>(Match(alignment)); }
  int Lead() const { return rare_.Lead(); }
  // The rare bytes over a step.
  TARNIK_INLINE bool Step(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    return rare_.Step(alignment, match);
  }
  // Then the others, where the rare ones matched.
  TARNIK_INLINE bool Narrow(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = V::And(match[k], others_.Match(alignment + k * V::kWidth));
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }
  // Every byte at once.
  TARNIK_INLINE bool WholeStep(const unsigned char* alignment, typename V::Reg (&match)[4]) const {
    for (int k = 0; k < 4; ++k) match[k] = Match(alignment + k * V::kWidth);
    return !V::None(V::Or(V::Or(match[0], match[1]), V::Or(match[2], match[3])));
  }

 private:
  static FilterPositions Others(const FilterPositions& rare) {
    FilterPositions others{0, {}};
    for (int j = 0; j < N; ++j) {
      if (j != rare.at[0] && (R == 1 || j != rare.at[1])) others.at[others.count++] = j;
    }
    return others;
  }

  Probe<V, kFolded, R> rare_;
  Probe<V, kFolded, N - R> others_;
};

// One step of a scan testing every filter byte: whether any alignment of
// the four vectors at `alignment` matches.
template <class P, class Reg>
TARNIK_INLINE bool WholeStep(const P& probe, const unsigned char* alignment, Reg (&match)[4]) {
  if constexpr (P::kSieve) {
    return probe.WholeStep(alignment, match);
  } else {
    return probe.Step(alignment, match);
  }
}

// Whether a sieve's first test has passed too densely to pay: it counts
// the steps it passed (`passes`) over the bytes scanned so far.
inline bool SieveDense(std::int64_t passes, std::int64_t scanned) {
  return passes >= kSievePasses && passes * kSieveDenseBytes > scanned;
}

template <int N>
bool ScalarWholeProbe(const unsigned char* pattern, const unsigned char* alignment, bool folded) {
  for (int k = 0; k < N; ++k) {
    if (!PassesAs(alignment[k], pattern[k], folded)) return false;
  }
  return true;
}

// The first matching lane met in a step that has one, taken from both
// halves of the step without a branch on which half holds it, which
// mispredicts on half the occurrences. Arithmetic, since the compiler turns
// a select back into that branch (5% to 9%).
template <class Dir, class V>
TARNIK_INLINE std::int64_t StepLane(const typename V::Reg (&match)[4]) {
  const std::uint64_t halves[2] = {LanePair<V>(match[0], match[1]), LanePair<V>(match[2], match[3])};
  const std::uint64_t nearHalf = halves[Dir::Nth(0, 2)];
  const std::uint64_t nearEmpty = nearHalf == 0;
  const std::uint64_t lanes = nearHalf | (halves[Dir::Nth(1, 2)] & (0 - nearEmpty));
  const std::int64_t half = static_cast<std::int64_t>(Dir::kBackward ? 1 - nearEmpty : nearEmpty);
  return half * 2 * V::kWidth + Dir::FirstMet(lanes);
}

// The kNearSteps steps after the first test their vectors one at a time:
// a scan that stops in them stops at the branch of the vector that matched,
// as soon as its loads arrive, where a joint test waits on all four (hits
// a few hundred bytes apart 1.02x to 1.09x). The first step stays joint,
// which finds hits a few dozen bytes apart sooner, and so do the steps far
// from the start, where only a joint test keeps pace with memory.
constexpr std::int64_t kNearSteps = 3;

// A scan of 3 or 4 bytes that has read kShortLearnAfter bytes without an
// occurrence, in one call or in the calls since the thread's note of its
// pattern was made, chooses its sieve from the text it has read, and notes it
// for the calls after it: counting a short pattern's bytes and pairs in
// the last kShortLearnSample of them costs about half a microsecond, a
// sixth of the time a whole-pattern scan at 40 GB/s takes to get this far.
// A note that learned no sieve learns again after kShortLearnAgain more,
// for a handle that has moved on to text of another kind.
constexpr std::int64_t kShortLearnAfter = 65536;
constexpr std::int64_t kShortLearnSample = 4096;
constexpr std::int64_t kShortLearnAgain = 16 * kShortLearnAfter;

// Where a sieve proves dense, the scan tests every byte for the next
// kWholeStretch bytes, then sieves again: the bytes that pass together
// may crowd one stretch of a text (the symbol tables of an executable)
// and no other. A stretch grows fourfold each time the sieve proves dense
// again within less than one, so that a text dense throughout is sieved
// again a few times at most. (An executable's "SubI", m = 4: 1.15x to
// 1.22x against testing every byte for the rest of the call, with
// stretches of 4, 16 or 64 KiB alike.)
constexpr std::int64_t kWholeStretch = 16 * 1024;
constexpr std::int64_t kWholeStretchGrowth = 4;

// What a scan's learning returns when it has chosen nothing better than
// going on as it was.
constexpr std::int64_t kGoOn = -2;

// The sieve's loop from the frontier, while its first test passes sparsely;
// returns the first occurrence, or -1 with the frontier where it stopped:
// the region's last step, or the step after its first test proved dense.
template <class Dir, class V, class P>
TARNIK_INLINE std::int64_t SieveFrom(const P& probe, const unsigned char* text, std::int64_t& frontier,
                                     std::int64_t count) {
  constexpr std::int64_t kStep = 4 * V::kWidth;
  const std::int64_t start = frontier;
  typename V::Reg match[4];
  std::int64_t passes = 0;
  for (; Dir::Left(frontier, count) >= kStep; frontier = Dir::Past(frontier, kStep)) {
    const std::int64_t base = Dir::Next(frontier, kStep);
    if (!probe.Step(text + base, match)) continue;
    if (probe.Narrow(text + base, match)) return base + StepLane<Dir, V>(match);
    if (SieveDense(++passes, Dir::Walked(start, frontier) + kStep)) {
      frontier = Dir::Past(frontier, kStep);
      break;
    }
  }
  return -1;
}

// The first of `count` alignments (count >= W) met where the probe
// matches, but for the nearest W + `skip` (a multiple of W), which the
// caller has tested and found none in. Inlined, so that the probe stays in
// registers.
//
// The steps start where the loads of the first byte tested (a sieve's rare
// one) begin at a vector boundary, so that they never straddle two cache
// lines; the alignments tested twice were among those the caller tested.
//
// Where a sieve has proved dense or the scan tests every byte, `learning`
// (see ShortLearning) may search on from the frontier once the scan has
// gone as far as it asks, returning what it found or kGoOn with the
// frontier where it stopped; nullptr learns nothing.
template <class Dir, class V, class P, class Learning>
TARNIK_INLINE std::int64_t ScanWhole(const P& probe, const unsigned char* text, std::int64_t count,
                                     const Learning& learning, std::int64_t skip) {
  constexpr bool kLearns = !std::is_same_v<Learning, std::nullptr_t>;
  constexpr std::int64_t W = V::kWidth;
  constexpr std::int64_t kStep = 4 * W;
  const std::int64_t start = Dir::Start(count);
  std::int64_t frontier = Dir::Past(start, skip + Dir::template ToBoundary<W>(text + start + probe.Lead()));
  typename V::Reg match[4];
  if (Dir::Left(frontier, count) >= kStep) {
    const std::int64_t first = Dir::Next(frontier, kStep);
    if (WholeStep(probe, text + first, match)) return first + StepLane<Dir, V>(match);
    frontier = Dir::Past(frontier, kStep);
    // The near steps stop where this many alignments are left.
    const std::int64_t farLeft = Dir::Left(frontier, count) - std::min(Dir::Left(frontier, count), kNearSteps * kStep);
    for (; Dir::Left(frontier, count) - kStep >= farLeft; frontier = Dir::Past(frontier, kStep)) {
      for (int k = 0; k < 4; ++k) {
        const std::int64_t base = Dir::Next(frontier, kStep) + Dir::Nth(k, 4) * W;
        if (const std::uint32_t lanes = probe.At(text + base)) return base + Dir::FirstMet(lanes);
      }
    }
  }
  // One loop before the learning point and after it: a second copy of
  // its body in every short kernel was 50 KB of code.
  [[maybe_unused]] std::int64_t learnAt = 0;
  if constexpr (kLearns) learnAt = learning.After();
  [[maybe_unused]] std::int64_t stretch = 0;  // none yet
  for (;;) {
    std::int64_t farLeft = 0;
    if constexpr (P::kSieve) {
      const std::int64_t from = frontier;
      if (const std::int64_t r = SieveFrom<Dir, V>(probe, text, frontier, count); r >= 0) return r;
      if (Dir::Left(frontier, count) < kStep) break;
      if (stretch == 0 || Dir::Walked(from, frontier) < stretch) {
        stretch = stretch == 0 ? kWholeStretch : stretch * kWholeStretchGrowth;
      }
      if constexpr (kLearns) {
        if (learning.Dropped(frontier)) stretch = count;
      }
      farLeft = Dir::Left(frontier, count) - std::min(Dir::Left(frontier, count), stretch);
    }
    // The steps up to farLeft or to the learning point, whichever comes
    // first, test one bound a step, and walk a copy of the frontier that
    // stays in a register: the learning takes the frontier by reference.
    for (;;) {
      std::int64_t bound = farLeft + kStep;
      if constexpr (kLearns) bound = std::max(bound, Dir::Left(start, count) - learnAt + 1);
      std::int64_t at = frontier;
      for (; Dir::Left(at, count) >= bound; at = Dir::Past(at, kStep)) {
        const std::int64_t base = Dir::Next(at, kStep);
        if (WholeStep(probe, text + base, match)) return base + StepLane<Dir, V>(match);
      }
      frontier = at;
      if constexpr (kLearns) {
        if (Dir::Left(frontier, count) - kStep >= farLeft) {
          learnAt = std::numeric_limits<std::int64_t>::max();
          if (const std::int64_t r = learning.Learn(frontier); r != kGoOn) return r;
          continue;
        }
      }
      break;
    }
    if (!P::kSieve || Dir::Left(frontier, count) < kStep) break;
  }
  return ByVectors<Dir, V, true>(probe, text, frontier, count,
                                 [](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
                                   return base + Dir::FirstMet(lanes);
                                 });
}

// How often each pattern byte, and each pair of them, passes at the
// kShortLearnSample alignments at `sample`, in one pass over it.
template <class V, bool kFolded, int N>
struct SampleCounts {
  std::int64_t alone[N] = {};
  std::int64_t together[N][N] = {};

  TARNIK_INLINE SampleCounts(const unsigned char* pattern, const unsigned char* sample) {
    typename V::Reg target[N], caseBit[N];
    for (int j = 0; j < N; ++j) {
      caseBit[j] = V::Splat(kFolded ? CaseBitOf(pattern[j]) : 0);
      target[j] = V::Splat(kFolded ? pattern[j] | CaseBitOf(pattern[j]) : pattern[j]);
    }
    for (std::int64_t k = 0; k < kShortLearnSample; k += V::kWidth) {
      std::uint32_t lanes[N];
      for (int j = 0; j < N; ++j) {
        typename V::Reg t = V::Load(sample + k + j);
        if constexpr (kFolded) t = V::Or(t, caseBit[j]);
        lanes[j] = V::Mask(V::Eq(t, target[j]));
        alone[j] += __builtin_popcount(lanes[j]);
      }
      for (int i = 0; i < N; ++i) {
        for (int j = i + 1; j < N; ++j) together[i][j] += __builtin_popcount(lanes[i] & lanes[j]);
      }
    }
  }
};

// A learned pair must pass at most once in kPairMargin times the alignments
// at which a sieve counts as dense: the sample holds few of its passes
// (m = 3, against a margin of 4: 0.97x to 1.03x in six kinds, within
// their noise).
constexpr std::int64_t kPairMargin = 2;

// The sieve chosen from the sample: the pattern's byte that it lacks
// alone, else the pair of bytes that pass together least often there,
// where that is sparse enough; or none, every byte tested. What the sample
// shows of one text holds for the rest of it better than any table of
// typical texts: the UTF-8 lead bytes of Greek or Russian are most of their
// text, the table's rare high bytes; a pair's count together tells what
// its bytes' counts apart do not (the digits of a log's numbers are common,
// "74" of them is not).
template <class V, bool kFolded, int N>
FilterPositions SieveFromSample(const unsigned char* pattern, const unsigned char* sample) {
  const SampleCounts<V, kFolded, N> counts(pattern, sample);
  int rarest = 0;
  for (int j = 1; j < N; ++j) rarest = counts.alone[j] < counts.alone[rarest] ? j : rarest;
  if (counts.alone[rarest] == 0) return {1, {rarest}};
  // Ties, most pairs passing nowhere in the sample, go to the pair of
  // rarer bytes there, then in typical texts.
  const auto key = [&](int i, int j) {
    return std::tuple{counts.together[i][j], counts.alone[i] * counts.alone[j],
                      Frequency(pattern[i], kFolded) + Frequency(pattern[j], kFolded)};
  };
  FilterPositions pair{2, {0, 1}};
  for (int i = 0; i < N; ++i) {
    for (int j = i + 1; j < N; ++j) {
      if (key(i, j) < key(pair.at[0], pair.at[1])) pair = {2, {i, j}};
    }
  }
  const bool sparse = counts.together[pair.at[0]][pair.at[1]] * kPairMargin * kSieveDenseBytes <
                                   kShortLearnSample;
  return sparse ? pair : FilterPositions{0, {}};
}

// The key of a pattern's note: its bytes (the copy's bytes past N are 0)
// and the case mode.
template <bool kFolded>
TARNIK_INLINE std::uint64_t NoteKey(const unsigned char* pattern) {
  std::uint32_t bytes;
  std::memcpy(&bytes, pattern, sizeof bytes);
  return bytes | std::uint64_t{kFolded} << 32;
}

// The thread's note of this pattern, made afresh where it was of another.
TARNIK_INLINE ShortSieveNote& NoteOf(std::uint64_t pattern) {
  ShortSieveNote& note = t_shortSieve;
  if (note.pattern != pattern) note = {pattern, kShortLearnAfter, kNeverDense, 0, false};
  return note;
}

// Learns the sieve at the frontier and notes it for the calls after this
// one, then runs its loop while it passes sparsely; kGoOn where it chose
// the sieve `tried` again, or none, or proves dense as well. Where the
// sample offers no sieve, the note's is kept: a sieve that ran dense here
// may still pay in the rest of the text, unless the note dropped it.
template <class Dir, class V, bool kFolded, int N>
__attribute__((noinline)) std::int64_t LearnSieve(const unsigned char* pattern, const unsigned char* text,
                                                  std::int64_t count, std::int64_t& frontier, unsigned tried) {
  const unsigned char* sample = Dir::kBackward ? text + frontier : text + frontier - kShortLearnSample;
  ShortSieveNote& note = t_shortSieve;
  FilterPositions sieve = SieveFromSample<V, kFolded, N>(pattern, sample);
  if (sieve.count == 0) sieve = PositionsOf(note.learned ? note.positions : tried);
  const unsigned mask = MaskOf(sieve);
  // The call's walk so far, which its caller takes off when it returns.
  note.untilLearning = kShortLearnAgain + Dir::Walked(Dir::Start(count), frontier);
  note.denseAt = kNeverDense;
  note.positions = static_cast<std::uint8_t>(mask);
  note.learned = true;
  if (mask == tried || mask == 0) return kGoOn;
  const std::int64_t r =
      sieve.count == 1 ? SieveFrom<Dir, V>(SieveProbe<V, kFolded, N, 1>(pattern, sieve), text, frontier, count)
                       : SieveFrom<Dir, V>(SieveProbe<V, kFolded, N, 2>(pattern, sieve), text, frontier, count);
  if (r >= 0) return r;
  // Dense at once: the sample misled.
  if (Dir::Left(frontier, count) >= 4 * V::kWidth) note.positions = 0;
  return kGoOn;
}

// Notes that the sieve proved dense at the frontier; whether the note
// drops it. A sieve that proves dense again within kWholeStretch bytes of
// the scans' walk since it last did is dense in this text, not in a
// stretch of it, and every byte is tested until the scans learn again.
// The walk is untilLearning's fall, this call's not yet taken off.
template <class Dir>
__attribute__((noinline, cold)) bool NoteSieveDense(std::int64_t count, std::int64_t frontier,
                                                    std::int64_t untilLearning) {
  ShortSieveNote& note = t_shortSieve;
  const std::int64_t now = untilLearning - Dir::Walked(Dir::Start(count), frontier);
  const bool dropped = note.denseAt != kNeverDense && note.denseAt - now < kWholeStretch;
  note.denseAt = now;
  if (dropped) {
    note.learned = true;
    note.positions = 0;
    note.untilLearning = std::max(note.untilLearning, kShortLearnAfter + Dir::Walked(Dir::Start(count), frontier));
  }
  return dropped;
}

// What a short pattern's scan learns, for ScanWhole: how far it goes
// before it learns (the rest of the note's allowance, but no less than a
// sample), and the learning.
template <class Dir, class V, bool kFolded, int N>
struct ShortLearning {
  const unsigned char* pattern;
  const unsigned char* text;
  std::int64_t count;
  unsigned tried;
  std::int64_t untilLearning;

  std::int64_t After() const { return std::max(kShortLearnSample, untilLearning); }
  TARNIK_INLINE bool Dropped(std::int64_t frontier) const {
    return NoteSieveDense<Dir>(count, frontier, untilLearning);
  }
  TARNIK_INLINE std::int64_t Learn(std::int64_t& frontier) const {
    return LearnSieve<Dir, V, kFolded, N>(pattern, text, count, frontier, tried);
  }
};

// Whether the m bytes of a folded pattern hold a letter. Without one,
// ignoring case finds what the exact search finds, and the exact search
// tests each byte with one instruction instead of two: most patterns of
// binary data, and white space and punctuation in text. A pattern of text
// mostly has a letter first, so the test mostly ends there.
inline bool HasLetter(const unsigned char* folded, int m) {
  for (int k = 0; k < m; ++k) {
    if (CaseBitOf(folded[k]) != 0) return true;
  }
  return false;
}

// The same for a long pattern, 16 bytes at a time (the 16-byte vector in
// the AVX2 set): every search ignoring case asks, and one without a letter
// reads all its m bytes, which a byte at a time took most of a frequent
// pattern's call at m = 256. The folded copy is upper case, and the
// record's bytes past m are 0 (its block is zero-filled when the pattern is
// prepared), so no load needs masking; the last ends inside the copy's 257
// bytes. In vectors, its constants leave the search around it its four
// arguments in place (in words they took six saved registers, 60
// instructions a call at m = 6).
template <class V>
bool LongPatternHasLetter(const FINDSTRUCT& record) {
  static_assert(kMaxPatternLength % 16 == 0 && sizeof record.pIC > kMaxPatternLength);
  using Lanes = std::conditional_t<V::kWidth == 16, V, typename V::Half>;
  for (int k = 0; k < record.plen; k += Lanes::kWidth) {
    if (Lanes::AnyCapital(Lanes::Load(record.pIC + k))) return true;
  }
  return false;
}

// The whole-pattern search's nearest alignments after the nearest vector,
// inlined into the short-pattern kernels, which give it regions of at least
// a vector's alignments and test that vector themselves
// (PairKernels::NearestWholeHit): the occurrence among them, or -1, or
// kSearchFar where WholeSearchFar is to search on. A frequent pattern is
// mostly found in the nearest vector: tested there on every byte first, it
// is found before a sieve is chosen and built, most of a call that ends
// there (Greek, m = 3, found every 80 bytes: 137 instructions a call
// before, 91 now). So is the step of four vectors after it (XML, m = 4,
// found every 185 bytes: 196 instructions a call before, 143 now; m = 2
// to 4, frequent kinds 1.01x to 1.10x, the others level). A region of
// fewer than kNearWhole vectors' alignments (a short line) is searched
// here whole, a vector at a time. Apart from the rest, so that a call that
// ends here saves no register (that pattern: 162 instructions a call in
// all before, 144 now).
constexpr std::int64_t kSearchFar = -2;
// One search per line, m = 4, against the search with a sieve: 64-byte
// lines of the Bible 1.73x; 256-byte lines 1.15x to 1.59x in nine kinds
// (five vectors here: the Bible's 0.93x); 1024-byte lines 0.97x to 1.06x.
constexpr std::int64_t kNearWhole = 9;

template <class Dir, class V, bool kFolded, int N>
TARNIK_INLINE std::int64_t WholeSearchNear(const unsigned char* pattern, const unsigned char* text, std::int64_t n) {
  constexpr std::int64_t W = V::kWidth;
  const std::int64_t count = n - N + 1;
  const auto whole = WholeProbe<V, kFolded, N>(pattern);
  const std::int64_t start = Dir::Start(count);
  if (count < kNearWhole * W) {
    return ByVectors<Dir, V, true>(whole, text, Dir::Past(start, W), count,
                                   [](std::int64_t base, std::uint32_t lanes) TARNIK_INLINE_LAMBDA {
                                     return base + Dir::FirstMet(lanes);
                                   });
  }
  typename V::Reg match[4];
  const std::int64_t base = Dir::Next(Dir::Past(start, W), 4 * W);
  if (WholeStep(whole, text + base, match)) return base + StepLane<Dir, V>(match);
  return kSearchFar;
}

// The rest of a region of five vectors' alignments or more, past the
// alignments WholeSearchNear tested. Two bytes learn nothing: the sample
// can offer them only a byte it lacks, and the note's bookkeeping cost
// more than that gained (m = 2 without it, against learning as longer
// patterns do: 1.01x to 1.05x in six kinds).
template <class Dir, class V, bool kFolded, int N>
TARNIK_INLINE std::int64_t WholeSearchFar(const unsigned char* pattern, const unsigned char* text, std::int64_t n) {
  constexpr std::int64_t W = V::kWidth;
  const std::int64_t count = n - N + 1;
  constexpr std::int64_t skip = 4 * W;
  const auto whole = WholeProbe<V, kFolded, N>(pattern);
  if constexpr (N > 2) {
    ShortSieveNote& note = NoteOf(NoteKey<kFolded>(pattern));
    const FilterPositions rare = note.learned ? PositionsOf(note.positions) : RarePositions<kFolded, N>(pattern);
    const ShortLearning<Dir, V, kFolded, N> learning{pattern, text, count, MaskOf(rare), note.untilLearning};
    const auto scan = [&](const auto& probe) TARNIK_INLINE_LAMBDA {
      return ScanWhole<Dir, V>(probe, text, count, learning, skip);
    };
    const std::int64_t at = rare.count == 1   ? scan(SieveProbe<V, kFolded, N, 1>(pattern, rare))
                            : rare.count == 2 ? scan(SieveProbe<V, kFolded, N, 2>(pattern, rare))
                                              : scan(whole);
    note.untilLearning -= at < 0 ? count : Dir::Walked(Dir::Start(count), at);
    return at;
  }
  if constexpr (N == 2) {
    // Two rare bytes of two are the whole pattern.
    const FilterPositions rare = RarePositions<kFolded, N>(pattern);
    if (rare.count == 1) {
      return ScanWhole<Dir, V>(SieveProbe<V, kFolded, N, 1>(pattern, rare), text, count, nullptr, skip);
    }
  }
  return ScanWhole<Dir, V>(whole, text, count, nullptr, skip);
}

// The whole-pattern search byte by byte, for the scalar V = void, which
// takes any region.
template <class Dir, bool kFolded, int N>
std::int64_t ScalarWholeSearch(const unsigned char* pattern, const unsigned char* text, std::int64_t n) {
  const std::int64_t count = n - N + 1;
  for (std::int64_t frontier = Dir::Start(count); Dir::Left(frontier, count) > 0; frontier = Dir::Past(frontier, 1)) {
    const std::int64_t at = Dir::Next(frontier, 1);
    if (ScalarWholeProbe<N>(pattern, text + at, kFolded)) return at;
  }
  return -1;
}

}  // namespace
}  // namespace tarnik
