// Linux: membarrier for the process-wide barrier, a pthread key for the hook.

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os.h"

namespace kernel {
namespace os {
namespace {

pthread_key_t g_exitKey;

}  // namespace

bool RegisterProcessBarrier() {
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
         syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void ProcessBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

bool MakeThreadExitHook(void (*onExit)(void*)) { return pthread_key_create(&g_exitKey, onExit) == 0; }

void SetThreadExitValue(void* value) { pthread_setspecific(g_exitKey, value); }

void DeleteThreadExitHook() { pthread_key_delete(g_exitKey); }

}  // namespace os
}  // namespace kernel
