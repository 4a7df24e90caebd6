// The searches a long pattern's scan hands over to past the near zone,
// either way (direction.h).
//
// RankedSearch: the long scan (filter_scan.h) on the filter ranked when the
// pattern was prepared (its handle's word).
//
// SampledSearch, for patterns of kSampledFrom bytes or more in regions of
// kSampledRegion alignments or more (and shorter ones whose filter passed
// densely): one 8-byte group of text every m - 7 bytes is tested against
// the set of the pattern's groups (group_set.h); only the alignments
// around a group in the set are filtered and verified. It returns as the
// long scan does; where samples pass densely it goes on with 16-byte
// groups every m - 15 bytes, and where those do too, hands stretches of
// text to the ranked search, sampling again past each; on the guard's
// budget, with the fallback.
//
// EndsThenRankedSearch: a long pattern in a long region first tests its
// first and last bytes for kScanPerPatternByte bytes of text per pattern
// byte, where a frequent pattern turns up before the sampled search's set
// pays for itself, then hands over to these.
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

template <class Dir, class V, bool kFolded>
std::int64_t RankedSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                          std::int64_t work, std::int64_t rankAt) {
  return WithRankedFilter(needle, [&](auto width, const FilterPositions& chosen) {
    return PairScan<Dir, V, kFolded, decltype(width)::value>(needle, text, n, chosen, frontier, {work, rankAt});
  });
}

// The two rarest bytes: the handle's pair where its word holds one (ranked
// so as the pattern was prepared, or learned from a text), which spares
// ranking the pattern again on every search that samples (twice a search
// where the ends hand over, 4,000 to 6,000 instructions a search at 256
// bytes); else ranked here. Positions that do not fit the pattern are not
// this pattern's (WithRankedFilter).
template <bool kFolded>
FilterPositions RarestTwo(const Needle& needle) {
  const int first = FirstOf(needle.ranked);
  const int second = SecondOf(needle.ranked);
  const bool pair = IsPairOrAlone(needle.ranked) && (TagOf(needle.ranked) & kAloneTag) == 0;
  if (pair && std::max(first, second) < needle.length) return {2, {first, second}};
  return ChooseTwo<kFolded>(needle.bytes, needle.length);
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
  const FilterPositions chosen = RarestTwo<kFolded>(needle);
  if constexpr (kWindowBytes == 2) return chosen;
  const FilterPositions confirm = ConfirmPositions(needle, chosen, 2);
  return {4, {chosen.at[0], chosen.at[1], confirm.at[0], confirm.at[1]}};
}
constexpr std::int64_t kCrowdedWindow = 8;

// The windows' filter passes sparsely in a step where it lets through at
// most one alignment in kSparseWindowSpacing.
constexpr int kSparseWindowSpacing = 16;

template <class V, bool kFolded>
bool WindowsSparseIn(const Needle& needle, const unsigned char* block) {
  const Probe<V, kFolded, 2> probe(needle, WindowFilter<kFolded, 2>(needle));
  typename V::Reg match[4];
  if (!probe.Step(block, match)) return true;
  const int passes = __builtin_popcountll(LanePair<V>(match[0], match[1])) +
                     __builtin_popcountll(LanePair<V>(match[2], match[3]));
  return passes * kSparseWindowSpacing <= 4 * V::kWidth;
}

inline bool WindowsCrowded(std::int64_t passes, std::int64_t failedWork) {
  return passes >= kSamplesBeforeDensity && failedWork > kCrowdedWindow * passes;
}

// The longest stretch of text over which the density of passing samples
// is judged: counted from the start instead, a dense stretch after a long
// sparse one went on sampling (Chinese backwards 1.10x, XML 1.05x to 1.11x,
// m = 96 to 256; the other kinds level).
constexpr std::int64_t kSampleDensityStretch = 64 * 1024;

template <int kGroupBytes>
bool SamplesDense(std::int64_t passes, std::int64_t scanned, std::int64_t judgedAfter) {
  const std::int64_t spacing = kGroupBytes == 8 ? kDenseSampleBytes : kDenseWideSampleBytes;
  return passes >= judgedAfter && passes * spacing > scanned;
}

// Marks this thread's stack as holding a sampled search while it lasts, so
// that the searches it hands over to never sample again (filter_scan.h):
// with at most one sampled search and its table on the stack, the depth of
// nested hand-overs is bounded whatever the text.
class SamplingOnStack {
 public:
  SamplingOnStack() : outer_(t_samplingOnStack) { t_samplingOnStack = 1; }
  ~SamplingOnStack() { t_samplingOnStack = outer_; }
  SamplingOnStack(const SamplingOnStack&) = delete;
  SamplingOnStack& operator=(const SamplingOnStack&) = delete;

  // Whether no other sampled search is on the stack (one is only where a
  // signal handler searches): the thread's kept sets are then free to use.
  bool Outermost() const { return outer_ == 0; }

 private:
  std::uint32_t outer_;
};

// The first occurrence met among the alignments [lo, hi) of `count`,
// count >= W, a vector at a time; a vector that would reach past the region
// is moved back into it, masked to the alignments it has not yet tested.
template <class Dir, class V, class P, class Verify>
std::int64_t WindowSearch(const P& probe, Verify& verify, const unsigned char* text, std::int64_t lo,
                          std::int64_t hi, std::int64_t count) {
  constexpr std::int64_t W = V::kWidth;
  for (std::int64_t frontier = Dir::kBackward ? hi : lo;; frontier = Dir::Past(frontier, W)) {
    const std::int64_t low = Dir::kBackward ? lo : frontier;
    const std::int64_t high = Dir::kBackward ? frontier : hi;
    if (high <= low) return -1;
    const std::int64_t base = std::clamp(Dir::Next(frontier, W), std::int64_t{0}, count - W);
    const std::int64_t from = std::max(low, base) - base;
    const std::uint64_t wanted = ((std::uint64_t{1} << (std::min(high, base + W) - base)) - 1) >> from << from;
    if (const std::int64_t r = VerifyInOrder<Dir>(verify, base, probe.At(text + base) & wanted); r >= 0) return r;
  }
}

// How a leg of the sampled search ended: with its answer (an alignment, or
// -1 where the region holds none), or at the frontier where its samples or
// its windows' candidates ran dense (or its samples, on trial, sparse), with
// the guard's work so far.
struct SampledLeg {
  enum Next { kAnswered, kWindowsCrowded, kSamplesDense, kSamplesSparse };
  Next next;
  std::int64_t at;  // the answer, or the frontier to go on from
  std::int64_t work;
  std::int64_t passes = 0;  // how many samples passed
};

// Where a pattern's 16-byte groups passed densely, this thread's next
// kWideFirstSearches searches with it start with them (on trial, see
// WhenDense): a host searches texts of one kind with one handle, and there
// its 8-byte groups run dense again before they hand over, and each set
// costs about a scan of 16 KB to build (m = 256, each way, against skipping
// the 16-byte groups instead: JSON 1.00x to 1.04x, XML 0.99x to 1.13x,
// logs 1.00x to 1.08x, character maps 1.01x to 1.11x). Every 16th starts
// with 8-byte groups again, for a handle that has moved on to text of
// another kind.
constexpr std::uint32_t kWideFirstSearches = 15;

inline bool StartsWithWideGroups(const Needle& needle) {
  if (t_denseWideGroups != needle.bytes || t_wideFirstSearches == 0) return false;
  --t_wideFirstSearches;
  return true;
}
inline void NoteWideGroupsDense(const Needle& needle) {
  t_denseWideGroups = needle.bytes;
  t_wideFirstSearches = kWideFirstSearches;
}

// Where the last leg's samples pass densely, the ranked search takes the
// next stretch of text, and sampling is tried again past it: records like
// the pattern's may fill a stretch of a log, not the rest of it. A stretch
// grows fourfold each time sampling turns dense again within less than
// one, so that a text dense throughout is sampled again a few times at
// most.
constexpr std::int64_t kRankedStretch = 64 * 1024;
constexpr std::int64_t kRankedStretchGrowth = 4;
// Past a stretch, the legs' density is judged after this many passes:
// they ran dense before it, and sampling a text dense throughout again costs
// most where they take long to tell (JSON, m = 256, measured while each
// retry built its set again: 1.03x against 0.93x where they waited for
// kSamplesBeforeDensity passes as at first).
constexpr std::int64_t kSamplesBeforeDensityAgain = 4;

// A search of the `stretch` alignments next to the frontier alone, as a
// region of its own: `search(text, n, frontier, offset)`, whose alignments
// are `offset` below the whole region's. The region keeps the text already
// passed, so that the guard's count of it is the whole search's.
template <class Dir, class Search>
auto InStretch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
               std::int64_t stretch, Search&& search) {
  if constexpr (Dir::kBackward) {
    const std::int64_t lo = frontier - stretch;
    return search(text + lo, n - lo, frontier - lo, lo);
  } else {
    return search(text, frontier + stretch + needle.length - 1, frontier, std::int64_t{0});
  }
}

// The work a search of a part of the text starts from where its own work
// is not handed back: no less than the guard allows the text passed so far.
template <class Dir>
std::int64_t ChargedWork(const Needle& needle, std::int64_t n, std::int64_t frontier, std::int64_t work) {
  return std::max(work, kGuardBytesPerTextByte * Dir::Done(frontier, n - needle.length + 1));
}

// The ranked search of the `stretch` alignments next to the frontier, -1
// where none of them matches. The work it spends is not handed back, so its
// verifier starts at no less than the guard allows the text passed so far:
// it spends at most the allowance and its own stretch's share, and the
// stretches with the legs between them stay linear.
template <class Dir, class V, bool kFolded>
std::int64_t RankedStretch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t stretch, std::int64_t work) {
  const std::int64_t charged = ChargedWork<Dir>(needle, n, frontier, work);
  return InStretch<Dir>(needle, text, n, frontier, stretch, [&](auto part, auto size, auto from, auto offset) {
    const std::int64_t r = RankedSearch<Dir, V, kFolded>(needle, part, size, from, charged);
    return r < 0 ? -1 : offset + r;
  });
}

// The handle's filter (one to three bytes) that runs dense widens for a
// stretch of the text, and is tried again past it: the crowded part of a
// file (the last records of an XML table, searched backwards) need not be
// the rest of it. Each stretch is four times the last, so that a text
// dense throughout tries the filter again a few times at most; a handle
// settled on its pair (where no pair learned again did better, scan after
// scan) widens to the end at once. The sizes are the ranked stretches' (16
// kinds, m = 8 to 64, the four searches: 0.99 geometric mean, within the
// noise; XML backwards at m = 32, a pair learned from the file's end, 1.37x).
constexpr std::int64_t kWidenedStretch = 64 * 1024;
constexpr std::int64_t kWidenedStretchGrowth = 4;

template <class Dir, class V, bool kFolded, int N>
std::int64_t WidenedStretches(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                              std::int64_t work) {
  const std::int64_t count = n - needle.length + 1;
  for (std::int64_t stretch = kWidenedStretch;; stretch *= kWidenedStretchGrowth) {
    // The last stretch is the rest of the region, with the work handed on.
    const std::int64_t left = Dir::Left(frontier, count);
    const bool last = left < stretch + kWidenedStretch;
    const std::int64_t spent = last ? work : ChargedWork<Dir>(needle, n, frontier, work);
    const auto widened = [&](auto part, auto size, auto from, auto offset) {
      const std::int64_t at = WidenedSearch<Dir, V, kFolded, N>(needle, part, size, from, spent);
      return at < 0 ? -1 : offset + at;
    };
    const std::int64_t r = InStretch<Dir>(needle, text, n, frontier, last ? left : stretch, widened);
    if (last || r >= 0) return r;
    frontier = Dir::Past(frontier, stretch);
    const std::int64_t again = ChargedWork<Dir>(needle, n, frontier, work);
    const std::int64_t resumed = RankedSearch<Dir, V, kFolded>(needle, text, n, frontier, again, kHandsBackWhenDense);
    if (resumed >= -1) return resumed;
    frontier = FrontierOfDense(resumed);
  }
}

// The sampling of one leg from the frontier with the set `groups`, until
// its answer, or until its samples or its windows' candidates run dense
// (samples judged after `judgedAfter` passes). The block of s alignments
// next to a frontier all span, whole, the group that starts s - 1 bytes
// above the block's base: its sample. Out of line, so that its loop has the
// registers to itself (the stretches of SampleGroups inlined cost 3% more
// instructions here, Python sources backwards at m = 256).
template <class Dir, class V, bool kFolded, int kWindowBytes, int kGroupBytes>
__attribute__((noinline)) SampledLeg SampleFrom(const GroupSet<kFolded, Dir::kBackward, kGroupBytes>& groups,
                                                const Needle& needle, const unsigned char* text, std::int64_t n,
                                                std::int64_t frontier, std::int64_t work, std::int64_t judgedAfter) {
  const std::int64_t s = needle.length - kGroupBytes + 1;
  const std::int64_t count = n - needle.length + 1;
  const FilterPositions filter = WindowFilter<kFolded, kWindowBytes>(needle);
  const Probe<V, kFolded, kWindowBytes> probe(needle, filter);
  Verifier<V, kFolded> verify(needle, text, n, work);
  std::int64_t passes = 0;
  const auto answer = [&](std::int64_t at) { return SampledLeg{SampledLeg::kAnswered, at, verify.Work(), passes}; };
  // A named alignment is tested first on the window filter's two rarest
  // bytes: in a text of records that share the pattern's layout it shares
  // the named group and most of its bytes, and a verification fails late.
  const auto rareBytesMatch = [&](std::int64_t a) {
    return TextByte<kFolded>(text[a + filter.at[0]]) == needle.bytes[filter.at[0]] &&
           TextByte<kFolded>(text[a + filter.at[1]]) == needle.bytes[filter.at[1]];
  };
  const auto sample = [&](std::int64_t at) { return text + Dir::Next(at, s) + s - 1; };
  // A sample whose group the pattern repeats (a run of spaces in indented
  // code): the alignments that would span a group beside it whole, where
  // the pattern lacks that group, are ruled out, and only the rest are
  // filtered.
  const auto repeatedGroupWindow = [&](std::int64_t at, std::int64_t lo, std::int64_t hi) {
    if (at >= kGroupBytes && !groups.Holds(text + at - kGroupBytes)) lo = std::max(lo, at - kGroupBytes + 1);
    if (at + 2 * kGroupBytes <= n && !groups.Holds(text + at + kGroupBytes)) {
      hi = std::min(hi, at + 2 * kGroupBytes - needle.length);
    }
    return lo < hi ? WindowSearch<Dir, V>(probe, verify, text, lo, hi, count) : std::int64_t{-1};
  };
  // The alignments of a block whose sample passed: those its group's
  // positions name, a + j being the sample, or all of them filtered where
  // the group repeats too often in the pattern.
  const auto window = [&](std::int64_t at) {
    const std::int64_t base = Dir::Next(at, s);
    const std::int64_t lo = std::max(base, std::int64_t{0});
    const std::int64_t hi = std::min(base + s, count);
    std::uint16_t positions[kMaxGroupPositions];
    const int found = groups.Positions(text + base + s - 1, positions);
    if (found < 0) return repeatedGroupWindow(base + s - 1, lo, hi);
    for (int k = 0; k < found; ++k) {
      const std::int64_t a = base + s - 1 - positions[k];
      if (a >= lo && a < hi && rareBytesMatch(a) && verify.Matches(a)) return a;
    }
    return std::int64_t{-1};
  };
  // Density is judged over the stretch since `since`, at most
  // kSampleDensityStretch of text, so that a dense stretch is seen as soon
  // after a long sparse one as at the start.
  std::int64_t recentPasses = 0;
  std::int64_t since = frontier;
  // Four samples a step, their tests combined: most steps pass none. The
  // last step that fits starts where four blocks are left.
  const unsigned char* last = sample(Dir::kBackward ? 4 * s : count - 4 * s);
  while (Dir::Left(frontier, count) >= 4 * s) {
    const unsigned char* holding = groups.FirstStepHolding(sample(frontier), last, Dir::kBackward ? -s : s);
    frontier += holding - sample(frontier);
    if (Dir::Left(frontier, count) < 4 * s) break;
    for (int k = 0; k < 4; ++k) {
      const std::int64_t block = Dir::Past(frontier, k * s);
      if (!groups.Holds(sample(block))) continue;
      ++passes;
      ++recentPasses;
      if (const std::int64_t r = window(block); r >= 0) return answer(r);
    }
    frontier = Dir::Past(frontier, 4 * s);
    if (verify.OverBudget(Dir::Done(frontier, count))) return answer(FallbackBeyond<Dir>(verify, frontier));
    if (SamplesDense<kGroupBytes>(recentPasses, Dir::Walked(since, frontier), judgedAfter)) {
      return {SampledLeg::kSamplesDense, frontier, verify.Work(), passes};
    }
    if (Dir::Walked(since, frontier) >= kSampleDensityStretch) {
      since = frontier;
      recentPasses = 0;
    }
    if (kWindowBytes < kMaxFilterBytes && WindowsCrowded(passes, verify.Work() - work)) {
      return {SampledLeg::kWindowsCrowded, frontier, verify.Work(), passes};
    }
  }
  for (; Dir::Left(frontier, count) > 0; frontier = Dir::Past(frontier, s)) {
    if (!groups.Holds(sample(frontier))) continue;
    if (const std::int64_t r = window(frontier); r >= 0) return answer(r);
  }
  return answer(-1);
}

// What a leg does where its samples pass densely: returns, for the search's
// next leg; or hands stretches of text to the ranked search and samples
// again past them, its set kept. A leg of 16-byte groups started on the
// thread's note, which may not fit this text, is on trial: it samples one
// stretch alone first, and takes the stretches only where it runs dense
// there; where it does later, it returns, for 8-byte groups to take them
// (Chinese, m = 128: 0.75x on one pattern where the 16-byte groups went on
// and ran dense where 8-byte ones never did).
enum class WhenDense { kHandsOver, kStretches, kStretchesOnTrial };
// A leg on trial whose samples pass less often than once in this many
// there returns at the trial's end, for 8-byte groups, whose samples cost
// less (logs backwards, m = 128: 0.82x to 0.90x where 16-byte groups
// sampled 400 KB of such text); one whose samples pass more often goes on,
// as 8-byte groups may pass four times as often and cost a lookup each
// (logs, m = 256: 0.62x and 0.75x on two patterns that handed over at
// once).
constexpr std::int64_t kSparseTrialSamples = 64;

// One leg of the sampled search: groups of kGroupBytes in `groups`, windows
// filtered on kWindowBytes.
template <class Dir, class V, bool kFolded, int kWindowBytes, int kGroupBytes>
__attribute__((noinline)) SampledLeg SampleGroupsWith(const GroupSet<kFolded, Dir::kBackward, kGroupBytes>& groups,
                                                      const Needle& needle, const unsigned char* text, std::int64_t n,
                                                      std::int64_t frontier, std::int64_t work, WhenDense whenDense) {
  const std::int64_t count = n - needle.length + 1;
  const auto sampleFrom = [&](const unsigned char* part, std::int64_t size, std::int64_t from,
                              std::int64_t judgedAfter) {
    return SampleFrom<Dir, V, kFolded, kWindowBytes, kGroupBytes>(groups, needle, part, size, from, work, judgedAfter);
  };
  SampledLeg leg;
  if (whenDense == WhenDense::kStretchesOnTrial && Dir::Left(frontier, count) >= kRankedStretch + kSampledRegion) {
    leg = InStretch<Dir>(needle, text, n, frontier, kRankedStretch, [&](auto part, auto size, auto from, auto offset) {
      SampledLeg trial = sampleFrom(part, size, from, kSamplesBeforeDensity);
      if (trial.next != SampledLeg::kAnswered || trial.at >= 0) trial.at += offset;
      return trial;
    });
    if (leg.next == SampledLeg::kAnswered && leg.at < 0) {
      frontier = Dir::Past(frontier, kRankedStretch);
      work = leg.work;
      const std::int64_t trialSamples = kRankedStretch / (needle.length - kGroupBytes + 1);
      if (leg.passes * kSparseTrialSamples < trialSamples) {
        return {SampledLeg::kSamplesSparse, frontier, work};
      }
      leg = sampleFrom(text, n, frontier, kSamplesBeforeDensity);
      if (leg.next == SampledLeg::kSamplesDense) return leg;
    }
  } else {
    leg = sampleFrom(text, n, frontier, kSamplesBeforeDensity);
  }
  for (std::int64_t stretch = 0;;) {  // the last handed to the ranked search, none yet
    if (leg.next != SampledLeg::kSamplesDense) return leg;
    if (kGroupBytes == 16) NoteWideGroupsDense(needle);
    if (whenDense == WhenDense::kHandsOver) return leg;
    const bool denseSoon = stretch != 0 && Dir::Walked(frontier, leg.at) < stretch;
    stretch = denseSoon ? stretch * kRankedStretchGrowth : kRankedStretch;
    if (Dir::Left(leg.at, count) - stretch < kSampledRegion) {
      return {SampledLeg::kAnswered, RankedSearch<Dir, V, kFolded>(needle, text, n, leg.at, leg.work), 0};
    }
    const std::int64_t r = RankedStretch<Dir, V, kFolded>(needle, text, n, leg.at, stretch, leg.work);
    if (r >= 0) return {SampledLeg::kAnswered, r, 0};
    frontier = Dir::Past(leg.at, stretch);
    work = leg.work;
    leg = sampleFrom(text, n, frontier, kSamplesBeforeDensityAgain);
  }
}

// A leg with a set of its own on the stack. Out of line, so that one leg's
// set at most is on the stack.
template <class Dir, class V, bool kFolded, int kWindowBytes, int kGroupBytes>
__attribute__((noinline)) SampledLeg SampleGroupsOnStack(const Needle& needle, const unsigned char* text,
                                                         std::int64_t n, std::int64_t frontier, std::int64_t work,
                                                         WhenDense whenDense) {
  const GroupSet<kFolded, Dir::kBackward, kGroupBytes> groups(needle.bytes, needle.length);
  return SampleGroupsWith<Dir, V, kFolded, kWindowBytes>(groups, needle, text, n, frontier, work, whenDense);
}

// A leg with the thread's kept set where `mayKeep` (the one sampled search
// on the thread's stack) and the thread has one, else with its own.
template <class Dir, class V, bool kFolded, int kWindowBytes, int kGroupBytes>
SampledLeg SampleGroups(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                        std::int64_t work, WhenDense whenDense, bool mayKeep) {
  if (mayKeep) {
    if (const auto* groups = KeptGroups<kFolded, Dir::kBackward, kGroupBytes>(needle.bytes, needle.length)) {
      return SampleGroupsWith<Dir, V, kFolded, kWindowBytes>(*groups, needle, text, n, frontier, work, whenDense);
    }
  }
  return SampleGroupsOnStack<Dir, V, kFolded, kWindowBytes, kGroupBytes>(needle, text, n, frontier, work, whenDense);
}

// The first occurrence met beyond the frontier: a leg of 8-byte groups,
// then, where those pass densely, of 16-byte groups (a pattern of
// kSampledFrom bytes or more), or the other way round on the thread's note;
// the last leg's stretches of the ranked search end with the ranked search
// to the region's end where too little is left to sample (the ranked
// search never samples again, so its frame adds to one leg's at most). A
// leg whose windows crowd hands over to one whose windows test four bytes.
template <class Dir, class V, bool kFolded, int kWindowBytes>
std::int64_t SampledSearch(const Needle& needle, const unsigned char* text, std::int64_t n, std::int64_t frontier,
                           std::int64_t work) {
  const SamplingOnStack marked;
  const bool mayWidenGroups = needle.length >= kSampledFrom;
  bool wideGroups = mayWidenGroups && StartsWithWideGroups(needle);
  bool wideWindows = kWindowBytes == kMaxFilterBytes;
  WhenDense whenDense = !mayWidenGroups ? WhenDense::kStretches
                        : wideGroups    ? WhenDense::kStretchesOnTrial
                                        : WhenDense::kHandsOver;
  for (;;) {
    const auto sample = [&](auto windowBytes, auto groupBytes) {
      return SampleGroups<Dir, V, kFolded, windowBytes, groupBytes>(needle, text, n, frontier, work, whenDense,
                                                                    marked.Outermost());
    };
    using Two = std::integral_constant<int, 2>;
    using Four = std::integral_constant<int, kMaxFilterBytes>;
    using Eight = std::integral_constant<int, 8>;
    using Sixteen = std::integral_constant<int, 16>;
    const SampledLeg leg = wideWindows ? (wideGroups ? sample(Four{}, Sixteen{}) : sample(Four{}, Eight{}))
                                       : (wideGroups ? sample(Two{}, Sixteen{}) : sample(Two{}, Eight{}));
    if (leg.next == SampledLeg::kAnswered) return leg.at;
    frontier = leg.at;
    work = leg.work;
    if (leg.next == SampledLeg::kWindowsCrowded) {
      wideWindows = true;
    } else if (leg.next == SampledLeg::kSamplesDense) {
      // The other width takes the stretches: 16-byte groups where 8-byte
      // ones ran dense, 8-byte ones where 16-byte groups on the thread's
      // note ran dense past their trial.
      wideGroups = !wideGroups;
      whenDense = WhenDense::kStretches;
    } else {
      // 16-byte groups on trial passed rarely: 8-byte groups, then 16
      // again where those run dense.
      wideGroups = false;
      whenDense = WhenDense::kHandsOver;
    }
  }
}

// A long pattern's search of a long region: its ends up to the alignment
// `rankAt`, then the sampled search, or the ranked bytes where the region
// left is too short for sampling. Out of line, as every search the entry
// picks, so that its frame is not every search's.
template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t EndsThenRankedSearch(const Needle& needle, const unsigned char* text,
                                                            std::int64_t n, std::int64_t frontier,
                                                            std::int64_t rankAt) {
  return PairScan<Dir, V, kFolded, 2, true>(needle, text, n, EndPositions(needle), frontier, {0, rankAt});
}

}  // namespace
}  // namespace tarnik
