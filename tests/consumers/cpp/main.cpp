// A C++ host built against the installed package through find_package.
#include <cstdio>
#include <tarnik.hpp>

int main() {
  const tarnik::pattern needle("Needle");
  const std::size_t at = needle.rfind_ic("a needle, another NEEDLE");
  if (at != 18) return 1;
  std::printf("c++ consumer: found at %zu\n", at);
  return 0;
}
