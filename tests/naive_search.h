// Reference answers for the four searches, by brute force.
#pragma once

#include <cstdint>
#include <string_view>

namespace naive {

inline unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

inline bool MatchesAt(std::string_view text, std::size_t at, std::string_view pattern, bool ic) {
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    auto t = static_cast<unsigned char>(text[at + k]);
    auto p = static_cast<unsigned char>(pattern[k]);
    if (ic ? Fold(t) != Fold(p) : t != p) return false;
  }
  return true;
}

// Only the first 256 bytes of a pattern take part in a search.
inline std::string_view Used(std::string_view pattern) { return pattern.substr(0, 256); }

// Offset of the leftmost occurrence, or -1; the empty pattern is at 0 of a
// non-empty text.
inline long First(std::string_view text, std::string_view pattern, bool ic) {
  pattern = Used(pattern);
  if (text.empty() || pattern.size() > text.size()) return -1;
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    if (MatchesAt(text, at, pattern, ic)) return static_cast<long>(at);
  }
  return -1;
}

// Offset of the occurrence that begins highest, or -1; the empty pattern is
// just past the end of a non-empty text.
inline long Last(std::string_view text, std::string_view pattern, bool ic) {
  pattern = Used(pattern);
  if (text.empty() || pattern.size() > text.size()) return -1;
  for (std::size_t at = text.size() - pattern.size() + 1; at-- > 0;) {
    if (MatchesAt(text, at, pattern, ic)) return static_cast<long>(at);
  }
  return -1;
}

}  // namespace naive
