// tarnik-find: prints the byte offset of every occurrence of a fixed string
// in files, as grep -boF does, searching with TARNIK.
//
//   tarnik-find [-i] [--reverse] [-r | -R] [-c | -l] [-m N] [--stats] PATTERN [FILE...]
//
// Exit status: 0 when something was found, 1 when nothing was, 2 on an error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "input.h"
#include "options.h"
#include "tarnik.h"
#include "walk.h"
#include "windowed_search.h"

namespace tarnik_find {
namespace {

void Complain(const std::string& name, const char* reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), reason);
}

// How much of an input a search used: the occurrences it found, and how
// far it read, which is the end unless the count limit stopped it early.
struct Searched {
  std::uint64_t count = 0;
  std::uint64_t consumed = 0;
};

class Search {
 public:
  Search(const Options& options, const PreparedPattern& pattern, bool nameEach)
      : options_(options), pattern_(pattern), nameEach_(nameEach) {}

  void File(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      Failed(path, std::strerror(errno));
      return;
    }
    Input input;
    Descriptor(fd, path, input);
    close(fd);
  }

  // Standard input is searched from where it stands, and left just past
  // what was searched, as grep leaves it.
  void StandardInput() {
    Input input;
    const Searched searched = Descriptor(STDIN_FILENO, "(standard input)", input);
    if (input.mapped()) lseek(STDIN_FILENO, static_cast<off_t>(input.start() + searched.consumed), SEEK_SET);
  }

  void Failed(const std::string& name, const char* reason) {
    Complain(name, reason);
    anyError_ = true;
  }

  bool anyFound() const { return anyFound_; }
  bool anyError() const { return anyError_; }
  std::uint64_t bytesSearched() const { return bytesSearched_; }

 private:
  Searched Descriptor(int fd, const std::string& name, Input& input) {
    if (!input.Load(fd)) {
      Failed(name, std::strerror(errno));
      return {};
    }
    bytesSearched_ += input.size();
    Searched searched;
    if (!input.mapped()) {
      searched = Report(name, input, nullptr);
    } else {
      const TruncationGuard guard(input);
      searched = Report(name, input, &guard);
      if (guard.truncated()) Failed(name, "the file shrank while it was searched");
    }
    if (searched.count > 0) anyFound_ = true;
    return searched;
  }

  // Searches the input and prints what it finds.
  Searched Report(const std::string& name, const Input& input, const TruncationGuard* guard) {
    const char* base = input.data();
    // -l needs one occurrence, -m N at most N; -m 0 searches nothing.
    const std::uint64_t limit = options_.namesOnly && options_.maxCount > 0 ? 1 : options_.maxCount;
    Searched searched;
    if (limit == 0) return searched;
    searched.consumed = input.size();
    auto visit = [&](std::uint64_t at) {
      if (guard != nullptr && guard->truncated()) return false;
      if (!options_.countOnly && !options_.namesOnly) {
        if (nameEach_) std::printf("%s:", name.c_str());
        std::printf("%" PRIu64 ":", at);
        std::fwrite(base + at, 1, pattern_.length, stdout);
        std::putchar('\n');
      }
      if (++searched.count < limit) return true;
      searched.consumed = at + pattern_.length;
      return false;
    };
    if (options_.reverse) {
      ForEachBackward(pattern_, base, input.size(), visit);
    } else {
      ForEachForward(pattern_, base, input.size(), visit);
    }
    if (options_.namesOnly) {
      if (searched.count > 0) std::printf("%s\n", name.c_str());
    } else if (options_.countOnly) {
      if (nameEach_) std::printf("%s:", name.c_str());
      std::printf("%" PRIu64 "\n", searched.count);
    }
    return searched;
  }

  const Options& options_;
  const PreparedPattern pattern_;
  const bool nameEach_;
  bool anyFound_ = false;
  bool anyError_ = false;
  std::uint64_t bytesSearched_ = 0;
};

// Output that could not be written ends the run: nothing after it would be
// seen either. Between files only the stream's error is tested; at the end
// the output is flushed too.
bool WriteFailed(bool flush) {
  if (!std::ferror(stdout) && (!flush || std::fflush(stdout) == 0)) return false;
  std::fflush(stdout);  // sets errno again for the message
  std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
  return true;
}

// Names each occurrence's file when there are several files or may be.
bool NameEach(const Options& options) {
  if (options.files.size() > 1) return true;
  if (options.recursion == Recursion::kNone) return false;
  return options.files.empty() || IsDirectory(options.files[0]);
}

int Run(const Options& options, const PreparedPattern& pattern) {
  Search search(options, pattern, NameEach(options));
  const WalkVisitor visitor{
      [&](const std::string& path) { search.File(path); },
      [&](const std::string& path, int error) { search.Failed(path, std::strerror(error)); },
      [](const std::string& path, const char* warning) { Complain("warning: " + path, warning); }};
  const auto started = std::chrono::steady_clock::now();
  if (options.files.empty() && options.recursion != Recursion::kNone) {
    WalkDirectory("", options.recursion, visitor);
  } else if (options.files.empty()) {
    search.StandardInput();
  }
  for (const char* file : options.files) {
    if (std::strcmp(file, "-") == 0) {
      search.StandardInput();
    } else if (options.recursion != Recursion::kNone && IsDirectory(file)) {
      WalkDirectory(file, options.recursion, visitor);
    } else {
      search.File(file);
    }
    if (WriteFailed(false)) return kError;
  }
  if (WriteFailed(true)) return kError;
  if (options.stats) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto bytes = static_cast<double>(search.bytesSearched());
    std::fprintf(stderr, "%s: %" PRIu64 " bytes searched in %.6f s, %.2f GB/s\n", kProgram, search.bytesSearched(),
                 seconds, seconds > 0 ? bytes / seconds / 1e9 : 0.0);
  }
  return search.anyError() ? kError : search.anyFound() ? kFound : kNotFound;
}

}  // namespace
}  // namespace tarnik_find

int main(int argc, char** argv) {
  using namespace tarnik_find;
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;
  const std::size_t length = std::strlen(options.pattern);
  if (length == 0 || length > 256) {
    std::fprintf(stderr, "%s: the pattern must be 1 to 256 bytes long\n", kProgram);
    return kError;
  }
  const HFIND handle = SetFindPattern(options.pattern);
  if (handle == 0) {
    std::fprintf(stderr, "%s: cannot prepare the pattern: out of memory\n", kProgram);
    return kError;
  }
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  const int status = Run(options, PreparedPattern{handle, length, options.ignoreCase});
  FreeFindPattern(handle);
  return status;
}
