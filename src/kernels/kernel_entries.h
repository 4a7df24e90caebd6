// A kernel set's entry points, and the choice between the stages.
//
// PairKernels<V>::Short<kFolded, kBackward, N> searches a pattern of N <= 4
// bytes from the copy of its bytes in its handle's word (short_patterns.h).
// PairKernels<V>::Search takes a longer pattern's locked record, the region
// and the handle's ranked filter (ignoring case, a pattern without a letter
// goes to the exact search: FoldedLongSearch), and picks (LongSearch, in
// the direction the entry asks for):
//   fewer alignments than a step of vectors  -> FewVectorsSearch
//   the last long scan found its pattern near its start
//                                            -> the near stage, then the long scan;
//                                               first the check of the zone's first
//                                               candidate where recent searches found
//                                               it there
//   fewer than kShortRegion alignments       -> ShortRegionSearch
//   otherwise                                -> the long scan (LongScan):
//     ranked filter at once, or for long patterns the ends first, then
//     the sampled search (sampled_search.h)
// Each search is out of line and reached by a jump, so that the locked
// search around it is a call and an unlock.
#pragma once

#include "short_regions.h"

namespace tarnik {
namespace {

// The long scan of a region of a step of vectors or more, from the
// frontier on; it notes for the next search whether it found its pattern
// near where the region begins.
template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongScan(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                                std::int64_t frontier, std::uint32_t ranked) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  const std::int64_t count = n - needle.length + 1;
  const std::int64_t near = kScanPerPatternByte * needle.length;
  const std::int64_t at =
      needle.length >= kSampledFrom && count > near
          ? EndsThenRankedSearch<Dir, V, kFolded>(needle, text, n, frontier, Dir::Past(Dir::Start(count), near))
          : RankedSearch<Dir, V, kFolded>(needle, text, n, frontier, 0);
  NoteNearHits<V>(at < 0 ? -1 : Dir::Done(Dir::PastBlock(at, 1), count));
  return at;
}

// The near stage, then the long scan from where it stopped, as one
// function that LongSearch jumps to (a call of its own for the stage cost
// 1.16x), one for each of the stage's filters (one for both cost the
// verifier's inlining, 1.16x).
template <class Dir, class V, bool kFolded, bool kPair>
__attribute__((noinline)) std::int64_t NearThenLongScan(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked, std::int64_t start) {
  const Needle needle = NeedleOf<kFolded, Dir::kBackward>(record, ranked);
  const NearResult near = NearSearch<Dir, V, kFolded, kPair>(needle, text, n, start);
  if (near.at >= 0) return near.at;
  return LongScan<Dir, V, kFolded>(record, text, n, near.end, ranked);
}

// The near zone's first candidate, then the near stage from past it where
// it fails (from the zone's start, the stage searched again what the check
// had passed: a Greek 6-byte pattern found every 300 bytes, 343
// instructions a call against 330), or the long scan past the zone where
// it holds none: a function of its own, so that LongSearch keeps no frame,
// and this one, needing none, jumps on.
// Chosen where a recent long search found its pattern at its first
// candidate; two checks in a row whose candidate fails leave the next
// searches to the stage alone, until it finds its pattern at its first
// candidate again (hits a few hundred bytes apart in logs, checked every
// time: 19 instructions a call more, 0.94x).
template <class Dir, class V, bool kFolded, bool kPair>
__attribute__((noinline)) std::int64_t NearestThenNear(const FINDSTRUCT& record, const unsigned char* text,
                                                       std::int64_t n, std::uint32_t ranked) {
  const FirstNearCandidate first = FirstNearCandidateHit<Dir, V, kFolded, kPair>(record, text, n, ranked);
  if (first.at >= 0) {
    NoteNearestHit();
    return first.at;
  }
  if (first.at == kNoNearCandidate) return LongScan<Dir, V, kFolded>(record, text, n, first.frontier, ranked);
  NoteNearestMiss();
  return NearThenLongScan<Dir, V, kFolded, kPair>(record, text, n, ranked, first.frontier);
}

// The near stage, after the check of its first candidate where a recent
// search found its pattern at its first candidate.
template <class Dir, class V, bool kFolded, bool kPair>
TARNIK_INLINE std::int64_t NearSearchFirst(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                           std::uint32_t ranked) {
  if (t_nearStage & kNearestChecks) return NearestThenNear<Dir, V, kFolded, kPair>(record, text, n, ranked);
  return NearThenLongScan<Dir, V, kFolded, kPair>(record, text, n, ranked, Dir::Start(n - record.plen + 1));
}

// Patterns longer than the whole-pattern filter takes. Kept out of line, so
// that the locked search around them is a call and an unlock. It sets up
// no frame and jumps to each search with its own arguments, which take the
// record and build the needle themselves (a needle built here needed a
// frame, 1.4 to 2.3 ns of a 64-byte line's 14 to 16).
template <class Dir, class V, bool kFolded>
__attribute__((noinline)) std::int64_t LongSearch(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                                                  std::uint32_t ranked) {
  const std::int64_t count = n - record.plen + 1;
  if constexpr (!std::is_void_v<V>) {
    if (count < 4 * V::kWidth) {
      return FewVectorsSearch<Dir, V, kFolded>(record, text, n, ranked);
    }
    if (NearFirst<V>(count)) {
      if (NearTestsPair(ranked, record.plen)) return NearSearchFirst<Dir, V, kFolded, true>(record, text, n, ranked);
      return NearSearchFirst<Dir, V, kFolded, false>(record, text, n, ranked);
    }
    if (count < kShortRegion) {
      return ShortRegionSearch<Dir, V, kFolded>(record, text, n, ranked);
    }
  }
  return LongScan<Dir, V, kFolded>(record, text, n, Dir::Start(count), ranked);
}

// A search ignoring case of a pattern without a letter is the exact one.
// The test has a function of its own: inlined in LongSearch, it ran in
// that function's frame, which saves six registers.
template <class Dir, class V>
__attribute__((noinline)) std::int64_t FoldedLongSearch(const FINDSTRUCT& record, const unsigned char* text,
                                                        std::int64_t n, std::uint32_t ranked) {
  if (!LongPatternHasLetter<V>(record)) return LongSearch<Dir, V, false>(record, text, n, ranked);
  return LongSearch<Dir, V, true>(record, text, n, ranked);
}

// The kernel entry points of one instruction set: patterns of up to
// kMaxFilterBytes bytes are filtered whole, longer ones by two rare bytes.
template <class V>
struct PairKernels {
  // Patterns longer than kMaxFilterBytes, from a locked record.
  template <bool kFolded, bool kBackward>
  static std::int64_t Search(const FINDSTRUCT& record, const unsigned char* text, std::int64_t n,
                             std::uint32_t ranked) {
    if constexpr (kFolded) {
      return FoldedLongSearch<DirectionOf<kBackward>, V>(record, text, n, ranked);
    } else {
      return LongSearch<DirectionOf<kBackward>, V, false>(record, text, n, ranked);
    }
  }

  // Shorter patterns need nothing of the record but their N bytes (folded
  // ignoring case), which the entry copies before it unlocks and passes in
  // one register. It jumps here, each length has its filter inlined whole,
  // and the search returns straight to the caller (a dispatch on the
  // length under the lock cost up to a tenth of the time). Regions shorter
  // than a vector go to the next width down, and folded patterns without
  // letters to the exact search, each by a jump.
  static constexpr bool kCopiesShortPatterns = true;
  template <bool kFolded, bool kBackward, int N>
  __attribute__((noinline)) static LPSTR Short(std::uint32_t bytes, const char* s, std::int32_t slen) {
    if constexpr (kFolded) {
      // Apart from the search, which saves registers and aligns its frame
      // before its first test: a pattern without letters, searched exactly
      // at every call (3-byte patterns of UTF-8 Greek, found every 150
      // bytes), paid that frame too, 38 instructions a call.
      unsigned char pattern[sizeof bytes];
      std::memcpy(pattern, &bytes, sizeof bytes);
      if (!HasLetter(pattern, N)) return Short<false, kBackward, N>(bytes, s, slen);
      return FoldedShort<kBackward, N>(bytes, s, slen);
    } else {
      return ShortBody<false, kBackward, N>(bytes, s, slen);
    }
  }

 private:
  template <bool kBackward, int N>
  __attribute__((noinline)) static LPSTR FoldedShort(std::uint32_t bytes, const char* s, std::int32_t slen) {
    return ShortBody<true, kBackward, N>(bytes, s, slen);
  }

  // The nearest alignments, then a jump to ShortFar for the rest.
  template <bool kFolded, bool kBackward, int N>
  TARNIK_INLINE static LPSTR ShortBody(std::uint32_t bytes, const char* s, std::int32_t slen) {
    const std::int64_t n = slen;
    if (n < N) return nullptr;
    unsigned char pattern[sizeof bytes];
    std::memcpy(pattern, &bytes, sizeof bytes);
    const char* first = kBackward ? s - (n - 1) : s;
    const auto* text = reinterpret_cast<const unsigned char*>(first);
    if constexpr (std::is_void_v<V>) {
      const std::int64_t at = ScalarWholeSearch<DirectionOf<kBackward>, kFolded, N>(pattern, text, n);
      return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
    } else {
      if (n - N + 1 < V::kWidth) {
        return PairKernels<typename V::Half>::template Short<kFolded, kBackward, N>(bytes, s, slen);
      }
      if (const LPSTR hit = NearestWholeHit<kFolded, kBackward, N>(pattern, s)) return hit;
      const std::int64_t at = WholeSearchNear<DirectionOf<kBackward>, V, kFolded, N>(pattern, text, n);
      if (at == kSearchFar) return ShortFar<kFolded, kBackward, N>(bytes, s, slen);
      return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
    }
  }

  // The nearest vector's alignments, addressed from the caller's s, where
  // most calls counting a frequent pattern end. Backwards, an offset from
  // the region's first byte cost such a call its frame and ten
  // instructions in all (33 a call against 23 forwards; Chinese, m = 2 and
  // 3, found every 15 bytes: 1.09x to 1.10x).
  template <bool kFolded, bool kBackward, int N>
  TARNIK_INLINE static LPSTR NearestWholeHit(const unsigned char* pattern, const char* s) {
    const auto whole = WholeProbe<V, kFolded, N>(pattern);
    const char* nearest = kBackward ? s - (N - 1) - (V::kWidth - 1) : s;
    const std::uint32_t lanes = whole.At(reinterpret_cast<const unsigned char*>(nearest));
    return lanes == 0 ? nullptr : const_cast<LPSTR>(nearest + DirectionOf<kBackward>::FirstMet(lanes));
  }

  template <bool kFolded, bool kBackward, int N>
  __attribute__((noinline)) static LPSTR ShortFar(std::uint32_t bytes, const char* s, std::int32_t slen) {
    const std::int64_t n = slen;
    unsigned char pattern[sizeof bytes];
    std::memcpy(pattern, &bytes, sizeof bytes);
    const char* first = kBackward ? s - (n - 1) : s;
    const auto* text = reinterpret_cast<const unsigned char*>(first);
    const std::int64_t at = WholeSearchFar<DirectionOf<kBackward>, V, kFolded, N>(pattern, text, n);
    return at < 0 ? nullptr : const_cast<LPSTR>(first + at);
  }
};

}  // namespace
}  // namespace tarnik
