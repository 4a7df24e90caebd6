// The case fold: 'a' to 'z' become 'A' to 'Z'; every other byte, 0x80 to
// 0xFF included, stays as it is. It is a fixed table, not the C library's
// toupper, so that no locale setting can change what a search matches.
#pragma once

#include <array>

namespace tarnik {

constexpr std::array<unsigned char, 256> MakeCaseFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return table;
}

inline constexpr std::array<unsigned char, 256> kCaseFold = MakeCaseFoldTable();

constexpr unsigned char FoldCase(unsigned char c) { return kCaseFold[c]; }

}  // namespace tarnik
