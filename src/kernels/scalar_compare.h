// Word-at-a-time comparisons of text with pattern bytes, for the scalar
// paths: the vector kernels' tails and the Boyer-Moore loop. Folded, the
// text bytes are folded first (the pattern bytes already are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "case_fold.h"

namespace tarnik {
namespace {

template <bool kFolded>
unsigned char TextByte(unsigned char c) {
  return kFolded ? kCaseFold[c] : c;
}

// Eight bytes at a time needs to know which end of a loaded word holds the
// first byte; elsewhere the comparisons go a byte at a time.
constexpr bool kWordsAtATime = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Eight text bytes from `at`, folded when kFolded: each byte 'a' to 'z'
// loses its case bit. A byte is a lower-case letter when its low seven bits
// reach 'a' but not '{' and its high bit is clear; the sums stay within
// their bytes, since seven bits plus 0x1F never carry.
template <bool kFolded>
std::uint64_t TextWord(const unsigned char* at) {
  std::uint64_t x;
  std::memcpy(&x, at, 8);
  if constexpr (kFolded) {
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x80 * kEach;
    const std::uint64_t low = x & ~kHigh;
    const std::uint64_t fromA = low + (0x80 - 'a') * kEach;
    const std::uint64_t pastZ = low + (0x80 - 'z' - 1) * kEach;
    const std::uint64_t lower = fromA & ~pastZ & ~x & kHigh;
    x ^= lower >> 2;
  }
  return x;
}

// Eight pattern bytes from `at`, already folded where the search ignores case.
inline std::uint64_t PatternWord(const unsigned char* at) { return TextWord<false>(at); }

// The offset of the first byte from j on where text and p differ, or m.
// Eight bytes at a time, the first difference is the lowest byte of their
// exclusive or; a last part shorter than a word is compared as the word
// that ends at m, whose first bytes matched already.
template <bool kFolded>
std::size_t ScalarCommonPrefix(const unsigned char* text, const unsigned char* p, std::size_t j,
                               std::size_t m) {
  if (kWordsAtATime && j + 8 <= m) {
    const std::size_t lastWord = m - 8;
    for (;; j += 8) {
      if (j > lastWord) j = lastWord;
      const std::uint64_t differ = TextWord<kFolded>(text + j) ^ PatternWord(p + j);
      if (differ != 0) return j + static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
      if (j == lastWord) return m;
    }
  }
  while (j < m && TextByte<kFolded>(text[j]) == p[j]) ++j;
  return j;
}

// How many of the last bytes of the m at text equal those of p: the last
// difference is the highest byte of the exclusive or, and a first part
// shorter than a word is compared as the word that starts at 0.
template <bool kFolded>
std::size_t ScalarCommonSuffix(const unsigned char* text, const unsigned char* p, std::size_t m) {
  std::size_t j = m;  // text and p agree on [j, m)
  if (kWordsAtATime && m >= 8) {
    for (;; j -= 8) {
      if (j < 8) j = 8;
      const std::uint64_t differ = TextWord<kFolded>(text + j - 8) ^ PatternWord(p + j - 8);
      if (differ != 0) return m - j + static_cast<std::size_t>(__builtin_clzll(differ)) / 8;
      if (j == 8) return m;
    }
  }
  while (j > 0 && TextByte<kFolded>(text[j - 1]) == p[j - 1]) --j;
  return m - j;
}

}  // namespace
}  // namespace tarnik
