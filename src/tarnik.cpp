// The exported module: load and unload entries, pattern preparation, and the
// four searches over a caller's text.

#include "tarnik.h"

#include <cstring>

#include "case_fold.h"
#include "findstruct.h"
#include "kernel.h"
#include "kernels.h"
#include "pattern_words.h"
#include "startup.h"

namespace {

using kernel::HGLOBAL;

// Moveable and zero-filled, so every byte the preparation does not write is 0.
constexpr std::uint16_t kPatternBlockFlags = kernel::kGlobalMoveable | kernel::kGlobalZeroInit;

void BuildShiftTables(FINDSTRUCT& rec) {
  const std::uint16_t m = rec.plen;
  for (int c = 0; c < 256; ++c) {
    rec.skip[c] = rec.skipb[c] = rec.skipIC[c] = rec.skipbIC[c] = m;
  }
  // Forward tables keep each byte's last position: later ones overwrite.
  for (std::uint16_t j = 0; j < m; ++j) {
    rec.pIC[j] = tarnik::FoldCase(rec.pIC[j]);
    rec.skip[rec.p[j]] = static_cast<std::uint16_t>(m - j - 1);
    rec.skipIC[rec.pIC[j]] = static_cast<std::uint16_t>(m - j - 1);
  }
  // Backward tables keep each byte's first position: a descending pass does.
  for (std::uint16_t j = m; j-- > 0;) {
    rec.skipb[rec.p[j]] = j;
    rec.skipbIC[rec.pIC[j]] = j;
  }
}

void BuildPatternRecord(FINDSTRUCT& rec, const char* pattern) {
  // Only the first kMaxPatternLength bytes count, so none past them is read:
  // a buffer of that many bytes needs no terminator.
  rec.plen = static_cast<std::uint16_t>(kernel::lstrlen(pattern, kMaxPatternLength));
  // Only plen bytes are copied; the zero-filled block supplies the terminator.
  std::memcpy(rec.p, pattern, rec.plen);
  kernel::lstrcpy(reinterpret_cast<char*>(rec.pIC), reinterpret_cast<const char*>(rec.p));
  BuildShiftTables(rec);
}

}  // namespace

std::atomic<std::uint64_t> tarnik::g_patternWords[kernel::kMaxLiveBlocks + 1];

extern "C" {

std::int16_t LibMain(std::uint16_t /*hInstance*/, std::uint16_t /*wDataSeg*/,
                     std::uint16_t cbHeapSize, char* /*lpszCmdLine*/) {
  if (cbHeapSize == 0) return 0;
  kernel::UnlockSegment(kernel::kCurrentDataSegment);
  return 1;
}

std::uint16_t TARNIK_API WEP(std::int16_t /*nParam*/) { return 1; }

std::int16_t TARNIK_API ___EXPORTEDSTUB(void) { return 0; }

HFIND TARNIK_API SetFindPattern(const char* lpszPattern) {
  if (lpszPattern == nullptr) return 0;
  const HGLOBAL h = kernel::GlobalAlloc(kPatternBlockFlags, sizeof(FINDSTRUCT));
  auto* rec = static_cast<FINDSTRUCT*>(kernel::GlobalLock(h));
  if (rec == nullptr) {
    kernel::GlobalFree(h);  // nothing leaks when the allocation half-succeeded
    return 0;
  }
  BuildPatternRecord(*rec, lpszPattern);
  tarnik::PublishPatternWord(h, *rec);
  kernel::GlobalUnlock(h);
  return h;
}

void TARNIK_API FreeFindPattern(HFIND hfind) {
  tarnik::WithdrawPatternWord(hfind);
  kernel::GlobalFree(hfind);
}

LPSTR TARNIK_API Find(HFIND hfind, const char* s, std::int32_t slen) { return tarnik::ActiveKernels().find(hfind, s, slen); }

LPSTR TARNIK_API FindIC(HFIND hfind, const char* s, std::int32_t slen) { return tarnik::ActiveKernels().findIC(hfind, s, slen); }

LPSTR TARNIK_API FindBackward(HFIND hfind, const char* s, std::int32_t slen) {
  return tarnik::ActiveKernels().rfind(hfind, s, slen);
}

LPSTR TARNIK_API FindBackwardIC(HFIND hfind, const char* s, std::int32_t slen) {
  return tarnik::ActiveKernels().rfindIC(hfind, s, slen);
}

}  // extern "C"
