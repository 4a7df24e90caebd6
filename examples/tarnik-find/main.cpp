// tarnik-find: prints the byte offset of every occurrence of a fixed string
// in files, as grep -boF does, searching with TARNIK.
//
//   tarnik-find [-i] [-r] [-c | -l] [-m N] [--stats] PATTERN [FILE...]
//
// Files are mapped, not copied. Exit status: 0 when something was found,
// 1 when nothing was, 2 on an error.

#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarnik.h"
#include "windowed_search.h"

namespace {

constexpr const char* kProgram = "tarnik-find";
constexpr const char* kVersion = "1.0.0";
constexpr int kFound = 0, kNotFound = 1, kError = 2;
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

struct Options {
  bool ignoreCase = false;
  bool reverse = false;
  bool countOnly = false;
  bool namesOnly = false;
  bool stats = false;
  std::uint64_t maxCount = kNoLimit;
  const char* pattern = nullptr;
  std::vector<const char*> files;
};

void Complain(const char* name, const char* reason) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, name, reason);
}

constexpr const char* kUsage =
    "usage: tarnik-find [-i] [-r] [-c | -l] [-m N] [--stats] PATTERN [FILE...]\n";

void Help() {
  std::printf("%s", kUsage);
  std::printf(
      "Print the byte offset of every occurrence of PATTERN (a fixed string of 1 to 256\n"
      "bytes) in each FILE, or standard input, as grep -boF prints them.\n\n"
      "  -i, --ignore-case         ignore the case of the letters a to z\n"
      "  -r, --reverse             list occurrences from the end backwards\n"
      "  -c, --count               print only the number of occurrences\n"
      "  -l, --files-with-matches  print only the names of files with an occurrence\n"
      "  -m, --max-count=N         stop after N occurrences in each file\n"
      "      --stats               report bytes searched, time and GB/s on standard error\n"
      "      --help                show this help\n"
      "      --version             show the version\n\n"
      "Exit status: 0 if something was found, 1 if nothing was, 2 on an error.\n");
}

// Parses the command line; returns -1 to go on, or the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
  enum { kStats = 256, kHelp, kVersionOption };
  static const option kLong[] = {
      {"ignore-case", no_argument, nullptr, 'i'},
      {"reverse", no_argument, nullptr, 'r'},
      {"count", no_argument, nullptr, 'c'},
      {"files-with-matches", no_argument, nullptr, 'l'},
      {"max-count", required_argument, nullptr, 'm'},
      {"stats", no_argument, nullptr, kStats},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "ircl" "m:", kLong, nullptr)) != -1) {
    switch (opt) {
      case 'i': options.ignoreCase = true; break;
      case 'r': options.reverse = true; break;
      case 'c': options.countOnly = true; break;
      case 'l': options.namesOnly = true; break;
      case 'm': {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-') {
          std::fprintf(stderr, "%s: invalid max count: %s\n", kProgram, optarg);
          return kError;
        }
        options.maxCount = n;
        break;
      }
      case kStats: options.stats = true; break;
      case kHelp: Help(); return kFound;
      case kVersionOption: std::printf("%s %s\n", kProgram, kVersion); return kFound;
      default: std::fprintf(stderr, "%s", kUsage); return kError;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s", kUsage);
    return kError;
  }
  options.pattern = argv[optind++];
  for (int k = optind; k < argc; ++k) options.files.push_back(argv[k]);
  return -1;
}

// The bytes of one input: a read-only mapping of a regular file, or what was
// read from a pipe or terminal, which cannot be mapped.
class Input {
 public:
  ~Input() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
  }
  // Fills this from fd; on failure returns false with errno set.
  bool Load(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
      if (size_ == 0) return true;
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) return false;
      mapped_ = static_cast<char*>(p);
      return true;
    }
    return ReadAll(fd);
  }
  const char* data() const { return mapped_ != nullptr ? mapped_ : read_.data(); }
  std::uint64_t size() const { return size_; }

 private:
  bool ReadAll(int fd) {
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      read_.append(chunk, static_cast<std::size_t>(n));
    }
    size_ = read_.size();
    return true;
  }

  char* mapped_ = nullptr;
  std::string read_;
  std::uint64_t size_ = 0;
};

// Searches one input and prints what it finds; returns the number found.
std::uint64_t Report(const Options& options, const tarnik_find::PreparedPattern& pat,
                     const Input& input, const char* name, bool prefixName) {
  const char* base = input.data();
  // -l needs one occurrence, -m N at most N.
  const std::uint64_t limit = options.namesOnly ? 1 : options.maxCount;
  if (limit == 0) return 0;
  std::uint64_t seen = 0;
  auto print = [&](std::uint64_t at) {
    if (!options.countOnly && !options.namesOnly) {
      if (prefixName) std::printf("%s:", name);
      std::printf("%" PRIu64 ":", at);
      std::fwrite(base + at, 1, pat.length, stdout);
      std::putchar('\n');
    }
    return ++seen < limit;
  };
  const std::uint64_t count =
      options.reverse ? tarnik_find::ForEachBackward(pat, base, input.size(), print)
                      : tarnik_find::ForEachForward(pat, base, input.size(), print);
  if (options.namesOnly) {
    if (count > 0) std::printf("%s\n", name);
  } else if (options.countOnly) {
    if (prefixName) std::printf("%s:", name);
    std::printf("%" PRIu64 "\n", count);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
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
  const tarnik_find::PreparedPattern pat{handle, length, options.ignoreCase};

  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  if (options.files.empty()) options.files.push_back("-");
  const bool nameEach = options.files.size() > 1;

  bool anyFound = false, anyError = false;
  std::uint64_t bytesSearched = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const char* file : options.files) {
    const bool isStdin = std::strcmp(file, "-") == 0;
    const char* name = isStdin ? "(standard input)" : file;
    const int fd = isStdin ? STDIN_FILENO : open(file, O_RDONLY);
    Input input;
    if (fd < 0 || !input.Load(fd)) {
      std::fflush(stdout);
      Complain(name, std::strerror(errno));
      anyError = true;
    } else {
      bytesSearched += input.size();
      if (Report(options, pat, input, name, nameEach) > 0) anyFound = true;
    }
    if (fd >= 0 && !isStdin) close(fd);
  }
  FreeFindPattern(handle);
  if (std::fflush(stdout) != 0) anyError = true;
  if (options.stats) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "%s: %" PRIu64 " bytes searched in %.6f s, %.2f GB/s\n", kProgram, bytesSearched,
                 seconds, seconds > 0 ? static_cast<double>(bytesSearched) / seconds / 1e9 : 0.0);
  }
  return anyError ? kError : anyFound ? kFound : kNotFound;
}
