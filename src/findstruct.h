// The prepared-pattern record: the pattern, its case-folded copy and the
// four bad-character shift tables, one per search direction and case mode.
// It lives in a global memory block; callers only ever hold its handle.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kMaxPatternLength = 256;

struct FINDSTRUCT {
  std::uint16_t plen;                      // pattern bytes in use, 0 to 256
  unsigned char p[kMaxPatternLength + 1];  // the pattern, zero-terminated
  unsigned char pIC[kMaxPatternLength + 1];  // the pattern case-folded, zero-terminated
  std::uint16_t skip[256];     // forward: plen - 1 - last position of the byte, or plen
  std::uint16_t skipb[256];    // backward: first position of the byte, or plen
  std::uint16_t skipIC[256];   // as skip, over pIC
  std::uint16_t skipbIC[256];  // as skipb, over pIC
};

// The layout is part of the record's definition: no padding anywhere.
static_assert(offsetof(FINDSTRUCT, plen) == 0, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, p) == 2, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, pIC) == 259, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, skip) == 516, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, skipb) == 1028, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, skipIC) == 1540, "FINDSTRUCT layout");
static_assert(offsetof(FINDSTRUCT, skipbIC) == 2052, "FINDSTRUCT layout");
static_assert(sizeof(FINDSTRUCT) == 2564, "FINDSTRUCT layout");
