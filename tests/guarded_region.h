// Test fixture: a copy of some bytes placed flush against an inaccessible
// page, so that any read past the last byte or before the first one faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

class GuardedRegion {
 public:
  enum class Flush { kAgainstEnd, kAgainstStart };

  GuardedRegion(std::string_view bytes, Flush flush) : size_(bytes.size()) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t inner = (bytes.size() + page - 1) / page * page;
    mapped_ = inner + 2 * page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(base);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + inner, page, PROT_NONE);
    data_ = flush == Flush::kAgainstEnd ? base_ + page + inner - size_ : base_ + page;
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedRegion() { munmap(base_, mapped_); }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The address a backward search takes: the region's last byte.
  const char* last() const { return data_ + size_ - 1; }

 private:
  std::size_t size_;
  std::size_t mapped_ = 0;
  char* base_ = nullptr;
  char* data_ = nullptr;
};
