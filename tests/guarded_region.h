// Test fixture: memory between two inaccessible pages, so that a search over
// a region placed flush against either page faults on any read past the
// region's last byte or before its first.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "pages.h"

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t capacity) {
    page_ = pages::Size();
    inner_ = (capacity + page_ - 1) / page_ * page_;
    if (inner_ == 0) inner_ = page_;
    base_ = pages::Map(inner_ + 2 * page_);
    if (base_ == nullptr) throw std::runtime_error("no pages for the guarded buffer");
    pages::Forbid(base_, page_);
    pages::Forbid(base_ + page_ + inner_, page_);
  }
  ~GuardedBuffer() { pages::Unmap(base_, inner_ + 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies bytes so that the last one lies just before the upper guard page.
  const char* PlaceAgainstEnd(std::string_view bytes) {
    char* at = base_ + page_ + inner_ - bytes.size();
    Copy(at, bytes);
    return at;
  }
  // Copies bytes so that the first one lies just after the lower guard page.
  const char* PlaceAgainstStart(std::string_view bytes) {
    char* at = base_ + page_;
    Copy(at, bytes);
    return at;
  }
  std::size_t capacity() const { return inner_; }

 private:
  void Copy(char* at, std::string_view bytes) {
    if (bytes.size() > inner_) throw std::length_error("region larger than the guarded buffer");
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  }

  std::size_t page_ = 0;
  std::size_t inner_ = 0;
  char* base_ = nullptr;
};
