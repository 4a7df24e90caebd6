// Which pattern bytes a candidate filter tests: those expected to be rarest
// in typical texts. Inline, since the two-byte choice runs on every search
// of a long region and costs less than a call. Internal linkage, as in
// the vector stages: each file gets a copy built for its own instruction set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels.h"

namespace tarnik {
namespace {

// How common each byte value is in typical texts, 0 (rare) to 255: English
// letters by their frequency in English, then white space, digits and
// punctuation, with the 0x00 and 0xFF of binary data fairly common and
// other control and high bytes rare. A guess for any one text, but a good
// one for choosing which pattern bytes to test first.
constexpr std::array<std::uint8_t, 256> MakeByteFrequency() {
  std::array<std::uint8_t, 256> rank{};
  for (int c = 0; c < 256; ++c) rank[c] = c >= 0x80 ? 60 : 40;
  for (int c = 0x21; c < 0x7F; ++c) rank[c] = 120;  // punctuation
  const char byFrequency[] = "etaoinshrdlcumwfgypbvkjxqz";
  for (int k = 0; k < 26; ++k) {
    const int lower = byFrequency[k];
    rank[lower] = static_cast<std::uint8_t>(250 - 3 * k);
    rank[lower - 32] = static_cast<std::uint8_t>(175 - 2 * k);
  }
  for (int c = '0'; c <= '9'; ++c) rank[c] = 150;
  rank[' '] = 255;
  rank['\n'] = 210;
  rank['\r'] = 150;
  rank['\t'] = 150;
  rank['.'] = rank[','] = 200;
  rank['\''] = rank['"'] = rank['-'] = rank[';'] = rank[':'] = 160;
  rank[0x00] = 200;
  rank[0xFF] = 150;
  return rank;
}
constexpr std::array<std::uint8_t, 256> kByteFrequency = MakeByteFrequency();

// Folded bytes stand for both cases of a letter: a little more common than
// the commoner case (the ranks are an order, not frequencies to add; a sum
// would rank every letter below white space).
constexpr int Frequency(unsigned char c, bool folded) {
  if (folded && c >= 'A' && c <= 'Z') {
    const int commoner = kByteFrequency[c] > kByteFrequency[c + 32] ? kByteFrequency[c] : kByteFrequency[c + 32];
    return commoner + 2;
  }
  return kByteFrequency[c];
}

// The usual case, two positions, without branches on the pattern's bytes
// (which mispredict): it runs on every search of a long region. A key packs
// a position's frequency above the position, so the smallest key is the
// rarest byte, leftmost among equals; the other is the smallest key of a
// different byte value.
//
// A pattern of up to kChooseInOnePass bytes is ranked in one pass, the
// order of a few dozen instructions; in two passes, which the compiler
// vectorises, the set-up of the vector loops cost more than the ranking
// (about 200 instructions for six bytes, a third of a search that finds its
// pattern early). Longer patterns take the two passes, whose vector loops
// run faster than the one pass's chain of selects.
constexpr std::uint16_t kChooseInOnePass = 16;

template <bool kFolded>
std::uint32_t RankKey(const unsigned char* p, std::uint16_t j) {
  return static_cast<std::uint32_t>(Frequency(p[j], kFolded)) << 16 | j;
}

// With one value throughout, the second position is the one farthest from
// the first.
inline FilterPositions RarestAndOther(int rarest, bool sameValueOnly, int second, std::uint16_t m) {
  return {2, {rarest, sameValueOnly ? (rarest < m / 2 ? m - 1 : 0) : second}};
}

// A new rarest key makes the old one the best of another value: keys are
// unique, and a later position of the same value never has a smaller key.
// Keys of the rarest's value are flagged rather than skipped, which would
// be a branch on the bytes.
constexpr std::uint32_t kSameValue = 1u << 31;

template <bool kFolded>
__attribute__((always_inline)) inline FilterPositions ChooseTwoInOnePass(const unsigned char* p, std::uint16_t m) {
  std::uint32_t best = RankKey<kFolded>(p, 0);
  std::uint32_t second = ~std::uint32_t{0};
  unsigned char bestByte = p[0];
  for (std::uint16_t j = 1; j < m; ++j) {
    const std::uint32_t key = RankKey<kFolded>(p, j);
    const bool rarer = key < best;
    second = rarer ? best : std::min(second, key | (p[j] == bestByte ? kSameValue : 0));
    bestByte = rarer ? p[j] : bestByte;
    best = rarer ? key : best;
  }
  return RarestAndOther(static_cast<std::uint16_t>(best), (second & kSameValue) != 0,
                        static_cast<std::uint16_t>(second), m);
}

// Out of line, so that the one pass shares none of its set-up.
template <bool kFolded>
__attribute__((noinline)) FilterPositions ChooseTwoInTwoPasses(const unsigned char* p, std::uint16_t m) {
  std::uint32_t best = RankKey<kFolded>(p, 0);
  for (std::uint16_t j = 1; j < m; ++j) best = std::min(best, RankKey<kFolded>(p, j));
  const int rarest = static_cast<std::uint16_t>(best);
  std::uint32_t second = ~std::uint32_t{0};
  for (std::uint16_t j = 0; j < m; ++j) {
    second = std::min(second, RankKey<kFolded>(p, j) | (p[j] == p[rarest] ? kSameValue : 0));
  }
  return RarestAndOther(rarest, (second & kSameValue) != 0, static_cast<std::uint16_t>(second), m);
}

// Inlined into the caller: out of line, its result came back through memory
// (it is too large for registers), and the ranked search's first loads
// waited on it (a search finding a 6 to 12-byte pattern early took 2 to 4
// ns longer).
template <bool kFolded>
__attribute__((always_inline)) inline FilterPositions ChooseTwo(const unsigned char* p, std::uint16_t m) {
  return m <= kChooseInOnePass ? ChooseTwoInOnePass<kFolded>(p, m) : ChooseTwoInTwoPasses<kFolded>(p, m);
}

// Bytes ranked below this count as rare in typical texts.
constexpr int kRareByteRank = 128;

// Which byte values count as rare, exact and ignoring case.
constexpr std::array<bool, 256> MakeRareBytes(bool folded) {
  std::array<bool, 256> rare{};
  for (int c = 0; c < 256; ++c) rare[c] = Frequency(static_cast<unsigned char>(c), folded) < kRareByteRank;
  return rare;
}
constexpr std::array<bool, 256> kRareBytes[2] = {MakeRareBytes(false), MakeRareBytes(true)};

// Two more positions that confirm a narrow filter's candidates before any
// is verified: the pattern's ends and middle, skipping those the filter
// tests. Verifying a candidate costs a mispredicted branch or two; a vector
// test of two more bytes, made only in steps that have candidates, spares
// most of them.
//
// Loops of fixed length, so that the compiler unrolls them: it runs on
// every search (loops over what is taken cost about 150 instructions). The
// two places are kept in scalars and the record built from them at the
// end: built in place, it was read with wider loads than the stores that
// wrote it, which stall on store-to-load forwarding.
__attribute__((always_inline)) inline FilterPositions ConfirmPositions(const Needle& needle,
                                                                       const FilterPositions& chosen, int used) {
  const int m = needle.length;
  const int ends[] = {0, m - 1, m / 2, 1, m - 2};
  int first = -1;
  int second = -1;
  for (const int j : ends) {
    bool taken = j == first;
    for (int k = 0; k < kMaxFilterBytes; ++k) taken |= k < used && chosen.at[k] == j;
    if (taken) continue;
    if (first < 0) {
      first = j;
    } else {
      second = j;
      break;
    }
  }
  return {second < 0 ? 1 : 2, {first, second < 0 ? 0 : second}};
}

// Whether the first of two chosen bytes is rare in typical texts and the
// second is not: then the first alone filters well (a byte the text lacks
// makes the search a scan at the speed of memchr), and would the text hold
// it densely after all, the filter widens to the pair.
template <bool kFolded>
bool OnlyFirstRare(const Needle& needle, const FilterPositions& chosen) {
  return kRareBytes[kFolded][needle.bytes[chosen.at[0]]] && !kRareBytes[kFolded][needle.bytes[chosen.at[1]]];
}

// Whether even the rarer of two chosen bytes is common in typical texts
// (the most frequent letters of English, white space, and most letters
// ignoring case): then their pair still passes often enough that a third
// byte, tested in every step, pays for its load. Commas and full stops,
// ranked just below, are not: a pair of them at a fixed distance is rare in
// prose (11 places in 4 MB of English), and ignoring case a pattern that
// holds both often has nothing rarer (the pair alone 1.45x the rate).
constexpr int kCommonByteRank = 201;
// The third byte pays only in patterns shorter than this (English, the pair
// alone: 10 bytes 1.06x to 1.11x, 9 bytes 0.87x to 0.94x; DNA-like and
// random binary text within their noise).
constexpr std::uint16_t kThirdByteBelow = 10;

template <bool kFolded>
bool BothCommon(const Needle& needle, const FilterPositions& chosen) {
  const int rarer =
      std::min(Frequency(needle.bytes[chosen.at[0]], kFolded), Frequency(needle.bytes[chosen.at[1]], kFolded));
  return rarer >= kCommonByteRank;
}

// The two chosen positions and one of the confirming ones.
inline FilterPositions WithThird(const Needle& needle, const FilterPositions& chosen) {
  return {3, {chosen.at[0], chosen.at[1], ConfirmPositions(needle, chosen, 2).at[0]}};
}

// The filter a long pattern's vector searches start with: the rarest byte
// alone when only it is rare, a third byte when both are common in a
// pattern of fewer than kThirdByteBelow bytes, else the pair. Ranked once,
// as the pattern is prepared (see pattern_words.h).
template <bool kFolded>
RankedFilter RankFilter(const Needle& needle) {
  const FilterPositions chosen = ChooseTwo<kFolded>(needle.bytes, needle.length);
  if (OnlyFirstRare<kFolded>(needle, chosen)) return {1, {1, {chosen.at[0]}}};
  if (needle.length < kThirdByteBelow && BothCommon<kFolded>(needle, chosen)) return {3, WithThird(needle, chosen)};
  return {2, chosen};
}

// A ranked filter in 32 bits, as a handle's word keeps it. Its byte that
// comes first in memory is 0, which tells it from a short pattern's copy;
// the other three hold its first and second positions (a position fits a
// byte: patterns have at most 256 bytes) and a tag: the third position,
// below kPairTag, or kPairTag for the pair, or kPairTag | kAloneTag for the
// rarest byte alone, whose second position is then a confirming one, which
// the near stage tests with it. A third byte is taken only in patterns
// shorter than kThirdByteBelow, so a third position is always below the
// tags, and the stage tells a pair from a triple with one bit.
// A pair learned from the text a search read (learned_filter.h) carries
// kLearnedTag too, so that its searches do not learn again; one learned
// again within a scan, never kept, kScanLearnedTag as well; a kept pair
// that its scans no longer learn again for, kSettledTag. The bits of
// kInVainTags count the scans in a row that learned again in vain.
constexpr int kPairTag = 0x80;
constexpr int kAloneTag = 0x01;
constexpr int kLearnedTag = 0x40;
constexpr int kScanLearnedTag = 0x20;
constexpr int kSettledTag = 0x10;
constexpr int kInVainTags = 0x0E;
static_assert(kThirdByteBelow <= kLearnedTag);
// A triple carries kLearnedTag too where a sample of a text offered no pair
// to replace it (see LearnPairForTriple), so that the handle's searches do
// not sample again; its third position is the bits below.
constexpr int kThirdMask = kLearnedTag - 1;
static_assert((kInVainTags & (kPairTag | kAloneTag | kLearnedTag | kScanLearnedTag | kSettledTag)) == 0);

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr int kFirstShift = 8, kSecondShift = 16, kTagShift = 24;
#else
constexpr int kFirstShift = 16, kSecondShift = 8, kTagShift = 0;
#endif

inline std::uint32_t PackRankedFilter(const Needle& needle, const RankedFilter& ranked) {
  const int first = ranked.chosen.at[0];
  const int second = ranked.width > 1 ? ranked.chosen.at[1] : ConfirmPositions(needle, ranked.chosen, 1).at[0];
  const int tag = ranked.width == 3 ? ranked.chosen.at[2] : ranked.width == 2 ? kPairTag : kPairTag | kAloneTag;
  return std::uint32_t(first) << kFirstShift | std::uint32_t(second) << kSecondShift | std::uint32_t(tag) << kTagShift;
}

// The fields of a packed filter. Its positions are tested against the
// pattern's length before use, since a search reads its handle's word
// before it locks the record: a caller who frees the handle meanwhile, and
// prepares a shorter pattern under the same value, leaves a word that is
// not this pattern's. Any positions inside the pattern find what any
// others find, and a word cleared by the free (all 0) reads as a triple of
// the first byte.
__attribute__((always_inline)) inline int FirstOf(std::uint32_t packed) { return packed >> kFirstShift & 0xFF; }
__attribute__((always_inline)) inline int SecondOf(std::uint32_t packed) { return packed >> kSecondShift & 0xFF; }
__attribute__((always_inline)) inline int TagOf(std::uint32_t packed) { return packed >> kTagShift & 0xFF; }
__attribute__((always_inline)) inline int ThirdOf(std::uint32_t packed) { return TagOf(packed) & kThirdMask; }
__attribute__((always_inline)) inline bool IsPairOrAlone(std::uint32_t packed) {
  return (packed & std::uint32_t{kPairTag} << kTagShift) != 0;
}
inline bool IsLearned(std::uint32_t packed) {
  return IsPairOrAlone(packed) && (TagOf(packed) & kLearnedTag) != 0;
}
inline bool IsTripleKept(std::uint32_t packed) {
  return !IsPairOrAlone(packed) && (TagOf(packed) & kLearnedTag) != 0;
}
inline std::uint32_t TripleKept(std::uint32_t packed) { return packed | std::uint32_t{kLearnedTag} << kTagShift; }
// A learned pair the handle keeps, which a scan where it runs dense may
// learn again for itself.
inline bool MayLearnAgain(std::uint32_t packed) {
  return IsLearned(packed) && (TagOf(packed) & (kScanLearnedTag | kSettledTag)) == 0;
}
inline std::uint32_t Settled(std::uint32_t packed) { return packed | std::uint32_t{kSettledTag} << kTagShift; }
inline bool IsSettled(std::uint32_t packed) { return IsLearned(packed) && (TagOf(packed) & kSettledTag) != 0; }
constexpr int kInVainShift = __builtin_ctz(kInVainTags);
inline int InVainCount(std::uint32_t packed) { return (TagOf(packed) & kInVainTags) >> kInVainShift; }
inline std::uint32_t WithInVainCount(std::uint32_t packed, int count) {
  return (packed & ~(std::uint32_t{kInVainTags} << kTagShift)) | std::uint32_t(count << kInVainShift) << kTagShift;
}
inline std::uint32_t PackLearnedPair(int first, int second, bool kept = true) {
  return std::uint32_t(first) << kFirstShift | std::uint32_t(second) << kSecondShift |
         std::uint32_t(kPairTag | kLearnedTag | (kept ? 0 : kScanLearnedTag)) << kTagShift;
}

// Hands the needle's ranked filter to `search` as its width (an
// std::integral_constant) and positions; where the positions do not fit the
// pattern, the pair of its ends. Each path builds its own positions and
// calls `search` on its own: built on one path and read after the paths
// join, they passed through memory, and the search's first loads waited on
// the stores. The pair of ends is inlined too: called from two places, the
// compiler kept it out of line, and `search`, whose address it then took,
// was built in memory with the references it holds.
template <class Search>
__attribute__((always_inline)) inline auto WithRankedFilter(const Needle& needle, Search&& search) {
  const int first = FirstOf(needle.ranked);
  const int second = SecondOf(needle.ranked);
  const int tag = TagOf(needle.ranked);
  const int third = ThirdOf(needle.ranked);
  const int m = needle.length;
  const auto ends = [&]() __attribute__((always_inline)) {
    return search(std::integral_constant<int, 2>{}, FilterPositions{2, {0, m - 1}});
  };
  if (!IsPairOrAlone(needle.ranked)) {
    if (std::max({first, second, third}) >= m) return ends();
    return search(std::integral_constant<int, 3>{}, FilterPositions{3, {first, second, third}});
  }
  if (std::max(first, second) >= m) return ends();
  if ((tag & kAloneTag) != 0) return search(std::integral_constant<int, 1>{}, FilterPositions{1, {first}});
  return search(std::integral_constant<int, 2>{}, FilterPositions{2, {first, second}});
}

}  // namespace
}  // namespace tarnik
