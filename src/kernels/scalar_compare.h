// Word-at-a-time comparisons of text with pattern bytes, for the scalar
// paths: the vector kernels' tails and the Boyer-Moore loop. Folded, the
// text byte is folded first (the pattern bytes already are); that form
// compares a byte at a time.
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

// The offset of the first byte from j on where text and p differ, or m.
// Eight bytes at a time, the first difference is the lowest byte of their
// exclusive or.
template <bool kFolded>
std::size_t ScalarCommonPrefix(const unsigned char* text, const unsigned char* p, std::size_t j,
                               std::size_t m) {
  if (!kFolded && kWordsAtATime) {
    for (; j + 8 <= m; j += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, text + j, 8);
      std::memcpy(&b, p + j, 8);
      if (a != b) return j + static_cast<std::size_t>(__builtin_ctzll(a ^ b)) / 8;
    }
  }
  while (j < m && TextByte<kFolded>(text[j]) == p[j]) ++j;
  return j;
}

// How many of the last bytes of the m at text equal those of p: the last
// difference is the highest byte of the exclusive or.
template <bool kFolded>
std::size_t ScalarCommonSuffix(const unsigned char* text, const unsigned char* p, std::size_t m) {
  std::size_t j = m;  // text and p agree on [j, m)
  if (!kFolded && kWordsAtATime) {
    for (; j >= 8; j -= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, text + j - 8, 8);
      std::memcpy(&b, p + j - 8, 8);
      if (a != b) return m - j + static_cast<std::size_t>(__builtin_clzll(a ^ b)) / 8;
    }
  }
  while (j > 0 && TextByte<kFolded>(text[j - 1]) == p[j - 1]) --j;
  return m - j;
}

}  // namespace
}  // namespace tarnik
