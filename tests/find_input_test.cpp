// tarnik-find's inputs: standard input searched from where it stands, and a
// mapped file that shrinks under the search.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "input.h"
#include "tarnik.h"

namespace {

using tarnik_find::Input;
using tarnik_find::TruncationGuard;

// A scratch file holding `bytes`, opened for reading and writing.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    char name[] = "/tmp/tarnik-input-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd_, 0, SEEK_SET);
  }
  ~ScratchFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST(FindInput, LoadsFromTheCurrentOffset) {
  // Past a page, so that the mapping starts below the offset.
  const std::string bytes = std::string(5000, '.') + "needle";
  const ScratchFile file(bytes);
  for (const off_t at : {off_t{0}, off_t{4999}, off_t{5006}}) {
    SCOPED_TRACE(at);
    lseek(file.fd(), at, SEEK_SET);
    Input input;
    ASSERT_TRUE(input.Load(file.fd()));
    EXPECT_EQ(input.start(), static_cast<std::uint64_t>(at));
    EXPECT_EQ(std::string(input.data(), input.size()), bytes.substr(static_cast<std::size_t>(at)));
  }
}

TEST(FindInput, FileThatShrinksUnderTheSearchIsReportedNotFatal) {
  const long page = sysconf(_SC_PAGESIZE);
  std::string bytes(static_cast<std::size_t>(16 * page), '.');
  bytes.replace(10, 6, "needle");
  bytes.replace(bytes.size() - 6, 6, "needle");
  const ScratchFile file(bytes);
  Input input;
  ASSERT_TRUE(input.Load(file.fd()));
  ASSERT_TRUE(input.mapped());
  ASSERT_EQ(ftruncate(file.fd(), page), 0);  // past its first page the mapping now faults

  struct sigaction before;
  sigaction(SIGBUS, nullptr, &before);
  const HFIND h = SetFindPattern("needle");
  const auto n = static_cast<std::int32_t>(input.size());
  {
    const TruncationGuard guard(input);
    EXPECT_EQ(FindBackward(h, input.data() + n - 1, n), input.data() + 10);
    EXPECT_TRUE(guard.truncated());
  }
  {
    const TruncationGuard guard(input);
    EXPECT_EQ(Find(h, input.data(), n), input.data() + 10);
    EXPECT_FALSE(guard.truncated()) << "a new guard starts afresh";
  }
  FreeFindPattern(h);
  struct sigaction after;
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the guard puts the previous action back";
}

}  // namespace
