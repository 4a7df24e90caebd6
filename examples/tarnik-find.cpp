// tarnik-find: prints the byte offset of every occurrence of a fixed string
// in files, as grep -boF does, searching with TARNIK.
//
//   tarnik-find [-i] [-r] [-c] PATTERN [FILE...]
//
// Files are mapped, not copied. Exit status: 0 when something was found,
// 1 when nothing was, 2 on an error.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarnik.h"
#include "windowed_search.h"

namespace {

constexpr const char* kProgram = "tarnik-find";
constexpr int kFound = 0, kNotFound = 1, kError = 2;

struct Options {
  bool ignoreCase = false;
  bool reverse = false;
  bool countOnly = false;
  const char* pattern = nullptr;
  std::vector<const char*> files;
};

void Complain(const char* name, const char* reason) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, name, reason);
}

void Usage() {
  std::fprintf(stderr, "usage: %s [-i] [-r] [-c] PATTERN [FILE...]\n", kProgram);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  int opt;
  while ((opt = getopt(argc, argv, "irc")) != -1) {
    switch (opt) {
      case 'i': options.ignoreCase = true; break;
      case 'r': options.reverse = true; break;
      case 'c': options.countOnly = true; break;
      default: return false;
    }
  }
  if (optind >= argc) return false;
  options.pattern = argv[optind++];
  for (int k = optind; k < argc; ++k) options.files.push_back(argv[k]);
  return true;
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
                     const Input& input, const char* prefixName) {
  const char* base = input.data();
  auto print = [&](std::uint64_t at) {
    if (options.countOnly) return;
    if (prefixName != nullptr) std::printf("%s:", prefixName);
    std::printf("%" PRIu64 ":", at);
    std::fwrite(base + at, 1, pat.length, stdout);
    std::putchar('\n');
  };
  const std::uint64_t count =
      options.reverse ? tarnik_find::ForEachBackward(pat, base, input.size(), print)
                      : tarnik_find::ForEachForward(pat, base, input.size(), print);
  if (options.countOnly) {
    if (prefixName != nullptr) std::printf("%s:", prefixName);
    std::printf("%" PRIu64 "\n", count);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return kError;
  }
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
  for (const char* file : options.files) {
    const bool isStdin = std::strcmp(file, "-") == 0;
    const char* name = isStdin ? "(standard input)" : file;
    const int fd = isStdin ? STDIN_FILENO : open(file, O_RDONLY);
    Input input;
    if (fd < 0 || !input.Load(fd)) {
      std::fflush(stdout);
      Complain(name, std::strerror(errno));
      anyError = true;
    } else if (Report(options, pat, input, nameEach ? name : nullptr) > 0) {
      anyFound = true;
    }
    if (fd >= 0 && !isStdin) close(fd);
  }
  FreeFindPattern(handle);
  if (std::fflush(stdout) != 0) anyError = true;
  return anyError ? kError : anyFound ? kFound : kNotFound;
}
