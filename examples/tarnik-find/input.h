// The bytes of one input. A regular file of known size is mapped, not
// copied; everything else (pipes, terminals, and the files of /proc and
// /sys, which report a size of 0 or refuse to be mapped) is read.
//
// A mapped file that shrinks while it is searched would end the process
// with SIGBUS at the first page past its new end. While a mapping is being
// searched, such a fault instead replaces the rest of the mapping with
// zero-filled memory, so that the search runs to its end, and marks the
// input truncated. A pattern holds no zero byte, so nothing is found there.
#pragma once

#include <cstdint>
#include <string>

namespace tarnik_find {

class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Loads the input on fd from its current offset, which is 0 for a file
  // just opened but not for standard input that was partly read before.
  // On failure returns false with errno set.
  bool Load(int fd);

  const char* data() const { return mapped_ != nullptr ? data_ : read_.data(); }
  std::uint64_t size() const { return size_; }
  // Where the input started in its file: the offset it was loaded from.
  std::uint64_t start() const { return start_; }
  bool mapped() const { return mapped_ != nullptr; }

 private:
  friend class TruncationGuard;

  bool Map(int fd, std::uint64_t fileSize);
  bool ReadAll(int fd);

  char* mapped_ = nullptr;  // the mapping, from a page boundary
  std::uint64_t mappedSize_ = 0;
  const char* data_ = nullptr;  // the input's first byte in the mapping
  std::string read_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
};

// Searching a mapped input: while one lives, a fault on the input's pages
// past its file's end is absorbed as above. One at a time.
class TruncationGuard {
 public:
  explicit TruncationGuard(const Input& input);
  ~TruncationGuard();
  TruncationGuard(const TruncationGuard&) = delete;
  TruncationGuard& operator=(const TruncationGuard&) = delete;

  // Whether the file has shrunk under the search so far.
  bool truncated() const;
};

}  // namespace tarnik_find
