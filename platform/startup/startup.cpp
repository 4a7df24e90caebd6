// Module start-up. On Linux the dynamic linker runs it when the module is
// mapped, so a host that links the library directly gets it too; the
// host-side loader reaches the same code through the ELF entry address and
// reads the outcome, refusing the load when it is 0. On Windows DllMain runs
// it. Either way it runs once per load.

#include "startup.h"

#include "kernel.h"
#include "module_def.h"  // generated from the module-definition file

namespace startup {

std::int16_t RunModuleStartup(std::uint16_t cbHeapSize) {
  using namespace kernel;
  if (cbHeapSize != 0 && !LocalInit(kModuleDataSegment, cbHeapSize)) return 0;
  LockSegment(kCurrentDataSegment);
  // Runtime initialisation: the dynamic linker has already run the module's
  // static initialisers; nothing else needs setting up.
  static char emptyCommandLine[] = "";
  return LibMain(kModuleDataSegment, kModuleDataSegment, cbHeapSize, emptyCommandLine);
}

}  // namespace startup

namespace {

std::int16_t LoadOutcome() {
  static const std::int16_t outcome = startup::RunModuleStartup(MODULE_DEF_HEAPSIZE);
  return outcome;
}

}  // namespace

// The load's outcome. On ELF systems it is also the module's entry address
// (linked with -e), which the loader finds in the ELF header; it is never
// exported.
extern "C" std::int16_t TarnikModuleEntry() { return LoadOutcome(); }

#if defined(_WIN32)
#include <windows.h>

#include "tarnik.h"

// Windows' loader calls this on load and unload: the start-up on process
// attach (a refusal fails the load), WEP on process detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return LoadOutcome() != 0;
  if (reason == DLL_PROCESS_DETACH) WEP(0);
  return TRUE;
}
#else
namespace {
__attribute__((constructor)) void StartOnLoad() { LoadOutcome(); }
}  // namespace
#endif
