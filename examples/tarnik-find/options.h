// The command line of tarnik-find: grep's options for a fixed string, with
// its spelling and exit status.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnik_find {

constexpr const char* kProgram = "tarnik-find";
constexpr int kFound = 0, kNotFound = 1, kError = 2;
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

enum class Recursion {
  kNone,         // a directory operand is an error
  kSkipLinks,    // -r: symbolic links are followed on the command line only
  kFollowLinks,  // -R: and wherever the walk meets them
};

struct Options {
  bool ignoreCase = false;
  bool reverse = false;
  bool countOnly = false;
  bool namesOnly = false;
  bool stats = false;
  Recursion recursion = Recursion::kNone;
  std::uint64_t maxCount = kNoLimit;  // occurrences per file
  const char* pattern = nullptr;
  std::vector<const char*> files;
};

// Parses the command line: -1 to go on, or the status to exit with.
int ParseOptions(int argc, char** argv, Options& options);

}  // namespace tarnik_find
