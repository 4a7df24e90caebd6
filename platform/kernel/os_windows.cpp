// Windows: FlushProcessWriteBuffers for the process-wide barrier, a fiber
// local storage slot with a callback for the hook.

#include <windows.h>

#include "os.h"

namespace kernel {
namespace os {
namespace {

DWORD g_exitSlot = FLS_OUT_OF_INDEXES;
void (*g_onExit)(void*) = nullptr;

void WINAPI OnFlsExit(void* value) {
  if (value != nullptr && g_onExit != nullptr) g_onExit(value);
}

}  // namespace

bool RegisterProcessBarrier() { return true; }

void ProcessBarrier() { FlushProcessWriteBuffers(); }

bool MakeThreadExitHook(void (*onExit)(void*)) {
  g_onExit = onExit;
  g_exitSlot = FlsAlloc(OnFlsExit);
  return g_exitSlot != FLS_OUT_OF_INDEXES;
}

void SetThreadExitValue(void* value) { FlsSetValue(g_exitSlot, value); }

void DeleteThreadExitHook() {
  if (g_exitSlot != FLS_OUT_OF_INDEXES) FlsFree(g_exitSlot);
}

}  // namespace os
}  // namespace kernel
