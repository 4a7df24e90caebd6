// The two operating-system facilities the handle table needs beyond the C++
// library: a process-wide memory barrier and a hook on thread exit. One
// source file per system implements them.
#pragma once

namespace kernel {
namespace os {

// Prepares the process-wide barrier; false where the system has none.
bool RegisterProcessBarrier();

// Makes every thread's earlier stores visible to the caller: afterwards each
// thread has passed a full memory barrier.
void ProcessBarrier();

// Arranges for onExit(value) to run when a thread exits, for the value that
// thread last set. False when the system refuses.
bool MakeThreadExitHook(void (*onExit)(void*));
void SetThreadExitValue(void* value);
// Removes the hook, so no thread exiting later calls into unloaded code.
void DeleteThreadExitHook();

}  // namespace os
}  // namespace kernel
