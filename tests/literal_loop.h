// The oracle: the Boyer-Moore loops over the record's bad-character tables,
// transcribed literally, one comparison at a time. Every kernel must return
// what these return, for every input.
//
// Positions are 64-bit: the alignment can run up to 256 bytes past the end of
// a text of up to 2^31 - 1 bytes, which 32-bit arithmetic would wrap.
#pragma once

#include <cstdint>

#include "case_fold.h"
#include "findstruct.h"

namespace oracle {

struct ExactBytes {
  static unsigned char Of(unsigned char c) { return c; }
};
struct FoldedBytes {
  static unsigned char Of(unsigned char c) { return tarnik::FoldCase(c); }
};

// The pattern copy and shift table one search reads.
struct ScanPattern {
  const unsigned char* bytes;
  std::uint16_t length;
  const std::uint16_t* shift;
};

// On a mismatch the alignment moves on by the table entry of the text byte,
// but always by at least the number of pattern bytes this alignment examined.
inline std::int64_t BadCharacterShift(std::uint16_t examined, std::uint16_t entry) {
  return examined > entry ? examined : entry;
}

// Offset of the leftmost occurrence within text[0, length), or -1. The
// pattern is compared from its last byte backwards.
template <class Bytes>
std::int64_t ScanForward(const ScanPattern& pat, const unsigned char* text, std::int64_t length) {
  const std::uint16_t m = pat.length;
  std::uint16_t j = m;  // 1-based pattern position under comparison
  std::int64_t i = m;   // 1-based text position under comparison
  while (j >= 1 && i <= length) {
    const unsigned char c = Bytes::Of(text[i - 1]);
    if (c == pat.bytes[j - 1]) {
      --i;
      --j;
    } else {
      i += BadCharacterShift(static_cast<std::uint16_t>(m - j + 1), pat.shift[c]);
      j = m;
    }
  }
  return i < length ? i : -1;
}

// Offset from the region's first byte of the occurrence that begins highest
// within the `length` bytes ending at `last`, or -1. The pattern is compared
// from its first byte forwards. The empty pattern is found at `length`, just
// past the region.
template <class Bytes>
std::int64_t ScanBackward(const ScanPattern& pat, const unsigned char* last, std::int64_t length) {
  const std::uint16_t m = pat.length;
  std::uint16_t j = m;  // pattern bytes left in this alignment
  std::int64_t i = m;   // 1-based distance below last + 1 of the byte under comparison
  while (j >= 1 && i <= length) {
    const unsigned char c = Bytes::Of(*(last - (i - 1)));
    if (c == pat.bytes[m - j]) {
      --i;
      --j;
    } else {
      i += BadCharacterShift(static_cast<std::uint16_t>(m - j + 1), pat.shift[c]);
      j = m;
    }
  }
  return i < length ? length - i - m : -1;
}

}  // namespace oracle
