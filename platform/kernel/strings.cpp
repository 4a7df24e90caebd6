/*
 * Measures zero-terminated strings up to a limit, and copies them whole.
 */
#include "kernel.h"

namespace kernel {

std::size_t lstrlen(const char* s, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && s[n] != '\0') ++n;
  return n;
}

char* lstrcpy(char* dst, const char* src) {
  std::size_t i = 0;
  // Tests after storing, so the terminator is copied too.
  do {
    dst[i] = src[i];
  } while (src[i++] != '\0');
  return dst;
}

}  // namespace kernel
