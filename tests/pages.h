// Test fixture: whole pages straight from the system, zero-filled and costing
// no memory until touched, and a way to make some of them inaccessible.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pages {

inline std::size_t Size() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Readable and writable; null when the system refuses.
inline char* Map(std::size_t bytes) {
#if defined(_WIN32)
  return static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
}

inline void Unmap(char* p, std::size_t bytes) {
#if defined(_WIN32)
  (void)bytes;
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

// Any access to these pages faults from now on.
inline void Forbid(char* p, std::size_t bytes) {
#if defined(_WIN32)
  DWORD old;
  VirtualProtect(p, bytes, PAGE_NOACCESS, &old);
#else
  mprotect(p, bytes, PROT_NONE);
#endif
}

}  // namespace pages
