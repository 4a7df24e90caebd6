// The literal Boyer-Moore loops run over a handle's record: the answer every
// search must give.
#pragma once

#include <cstdint>

#include "findstruct.h"
#include "kernel.h"
#include "literal_loop.h"
#include "tarnik.h"

namespace oracle {

// Offset from `first` of what the loop finds in the n bytes at `first`, or -1.
inline long Answer(HFIND h, const char* first, std::int64_t n, bool backward, bool ic) {
  const auto* rec = static_cast<const FINDSTRUCT*>(kernel::GlobalLock(h));
  if (rec == nullptr) return -1;
  const auto* text = reinterpret_cast<const unsigned char*>(first);
  const ScanPattern pattern{ic ? rec->pIC : rec->p, rec->plen,
                            backward ? (ic ? rec->skipbIC : rec->skipb) : (ic ? rec->skipIC : rec->skip)};
  long r;
  if (backward) {
    r = ic ? ScanBackward<FoldedBytes>(pattern, text + n - 1, n) : ScanBackward<ExactBytes>(pattern, text + n - 1, n);
  } else {
    r = ic ? ScanForward<FoldedBytes>(pattern, text, n) : ScanForward<ExactBytes>(pattern, text, n);
  }
  kernel::GlobalUnlock(h);
  return r;
}

}  // namespace oracle
