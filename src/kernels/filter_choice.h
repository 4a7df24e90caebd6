// Which pattern bytes a candidate filter tests: those expected to be rarest
// in typical texts. Inline, since the two-byte choice runs on every search
// of a long region and costs less than a call. Internal linkage, as in
// pair_filter.h: each file gets a copy built for its own instruction set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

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

}  // namespace
}  // namespace tarnik
