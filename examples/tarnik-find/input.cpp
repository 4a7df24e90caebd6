#include "input.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace tarnik_find {
namespace {

// The mapping under search, for the fault handler; null bounds when none.
std::atomic<char*> g_guardedBegin{nullptr};
std::atomic<char*> g_guardedEnd{nullptr};
std::size_t g_pageSize = 0;
volatile sig_atomic_t g_truncated = 0;
struct sigaction g_previousAction;

void OnBusError(int /*signal*/, siginfo_t* info, void* /*context*/) {
  char* const begin = g_guardedBegin.load(std::memory_order_relaxed);
  char* const end = g_guardedEnd.load(std::memory_order_relaxed);
  char* const at = static_cast<char*>(info->si_addr);
  if (begin != nullptr && at >= begin && at < end) {
    // The mapping starts on a page boundary, so its pages are whole from it.
    char* const page = begin + static_cast<std::size_t>(at - begin) / g_pageSize * g_pageSize;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
    if (mmap(page, static_cast<std::size_t>(end - page), PROT_READ, flags, -1, 0) != MAP_FAILED) {
      g_truncated = 1;
      return;
    }
  }
  // Not a page of the input: the fault is a fault, and returning with the
  // default action restored ends the process with it.
  signal(SIGBUS, SIG_DFL);
}

}  // namespace

Input::~Input() {
  if (mapped_ != nullptr) munmap(mapped_, mappedSize_);
}

bool Input::Load(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    // A size of 0 is what /proc reports for files that are not empty.
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize > start_ && Map(fd, fileSize)) return true;
  }
  return ReadAll(fd);
}

// Maps the file from start_ to its end; false when the system refuses, as
// it does for most of /sys, which is then read.
bool Input::Map(int fd, std::uint64_t fileSize) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t from = start_ / page * page;
  if (fileSize - from > SIZE_MAX) return false;
  const auto length = static_cast<std::size_t>(fileSize - from);
  void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(from));
  if (p == MAP_FAILED) return false;
  mapped_ = static_cast<char*>(p);
  mappedSize_ = length;
  data_ = mapped_ + (start_ - from);
  size_ = fileSize - start_;
  return true;
}

bool Input::ReadAll(int fd) {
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

TruncationGuard::TruncationGuard(const Input& input) {
  g_pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  g_truncated = 0;
  g_guardedBegin.store(input.mapped_, std::memory_order_relaxed);
  g_guardedEnd.store(input.mapped_ + input.mappedSize_, std::memory_order_relaxed);
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previousAction);
}

TruncationGuard::~TruncationGuard() {
  sigaction(SIGBUS, &g_previousAction, nullptr);
  g_guardedBegin.store(nullptr, std::memory_order_relaxed);
  g_guardedEnd.store(nullptr, std::memory_order_relaxed);
}

bool TruncationGuard::truncated() const { return g_truncated != 0; }

}  // namespace tarnik_find
