// Walks the occurrences of a prepared pattern in a buffer of any size. One
// search takes at most 2^31 - 1 bytes, so longer buffers are searched in
// windows that overlap by the pattern length minus one: an occurrence that
// straddles two windows lies wholly in the second, and none is seen twice.
//
// Occurrences are reported as grep -o reports them: non-overlapping, each
// search resuming after the previous occurrence. Forwards that is leftmost
// first; backwards it is from the end, each search ending before the
// previous occurrence begins.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tarnik.h"

namespace tarnik_find {

constexpr std::uint64_t kLargestWindow = INT32_MAX;

struct PreparedPattern {
  HFIND handle;
  std::uint64_t length;  // 1 to 256
  bool ignoreCase;
};

// Calls visit(offset) for each occurrence, leftmost first, until it returns
// false; returns the number visited. `window` (at least the pattern length)
// is the most one search may cover.
template <class Visit>
std::uint64_t ForEachForward(const PreparedPattern& pat, const char* base, std::uint64_t size,
                             Visit visit, std::uint64_t window = kLargestWindow) {
  const auto find = pat.ignoreCase ? FindIC : Find;
  std::uint64_t count = 0;
  std::uint64_t pos = 0;
  while (size - pos >= pat.length) {
    const std::uint64_t len = std::min(size - pos, window);
    if (const char* hit = find(pat.handle, base + pos, static_cast<std::int32_t>(len))) {
      const auto at = static_cast<std::uint64_t>(hit - base);
      ++count;
      if (!visit(at)) break;
      pos = at + pat.length;
    } else if (pos + len == size) {
      break;
    } else {
      pos += len - (pat.length - 1);
    }
  }
  return count;
}

// Calls visit(offset) for each occurrence, from the end backwards, until it
// returns false; returns the number visited.
template <class Visit>
std::uint64_t ForEachBackward(const PreparedPattern& pat, const char* base, std::uint64_t size,
                              Visit visit, std::uint64_t window = kLargestWindow) {
  const auto findBackward = pat.ignoreCase ? FindBackwardIC : FindBackward;
  std::uint64_t count = 0;
  std::uint64_t end = size;  // the region is base[0, end)
  while (end >= pat.length) {
    const std::uint64_t len = std::min(end, window);
    if (const char* hit = findBackward(pat.handle, base + end - 1, static_cast<std::int32_t>(len))) {
      const auto at = static_cast<std::uint64_t>(hit - base);
      ++count;
      if (!visit(at)) break;
      end = at;
    } else if (len == end) {
      break;
    } else {
      end -= len - (pat.length - 1);
    }
  }
  return count;
}

}  // namespace tarnik_find
