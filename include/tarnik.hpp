// tarnik.hpp - the C++17 interface to TARNIK: header-only, built on the
// exported C functions of tarnik.h.
//
//   tarnik::pattern needle("needle");
//   std::size_t at = needle.find(text);            // as std::string_view::find
//   std::size_t last = needle.rfind_ic(text);      // as rfind, ignoring case
//   for (std::size_t offset : needle.all(text)) {} // every occurrence, overlapping
//
// Texts of any size work: one C call covers at most 2^31 - 1 bytes, so
// longer texts are searched in windows that overlap by the pattern length
// minus one, which neither loses an occurrence nor finds one twice.
#ifndef TARNIK_HPP
#define TARNIK_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarnik.h"

namespace tarnik {

enum class case_mode { exact, ignore };

class pattern {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  static constexpr std::size_t max_length = 256;

  // Prepares `needle`. Throws std::length_error beyond max_length bytes,
  // std::invalid_argument for a zero byte (the library takes zero-terminated
  // patterns), and std::bad_alloc when no memory or handle is left.
  explicit pattern(std::string_view needle) : length_(needle.size()) {
    if (needle.size() > max_length) throw std::length_error("tarnik::pattern: longer than 256 bytes");
    if (needle.find('\0') != std::string_view::npos) {
      throw std::invalid_argument("tarnik::pattern: holds a zero byte");
    }
    handle_ = SetFindPattern(std::string(needle).c_str());
    if (handle_ == 0) throw std::bad_alloc();
  }
  pattern(pattern&& other) noexcept : handle_(other.handle_), length_(other.length_) { other.handle_ = 0; }
  pattern& operator=(pattern&& other) noexcept {
    if (this != &other) {
      FreeFindPattern(handle_);
      handle_ = other.handle_;
      length_ = other.length_;
      other.handle_ = 0;
    }
    return *this;
  }
  pattern(const pattern&) = delete;
  pattern& operator=(const pattern&) = delete;
  ~pattern() { FreeFindPattern(handle_); }

  std::size_t size() const noexcept { return length_; }
  HFIND handle() const noexcept { return handle_; }

  // The first occurrence at or after pos, or npos.
  std::size_t find(std::string_view text, std::size_t pos = 0, case_mode mode = case_mode::exact) const noexcept {
    if (pos > text.size()) return npos;
    if (length_ == 0) return pos;
    auto search = mode == case_mode::ignore ? FindIC : Find;
    for (std::size_t at = pos;;) {
      const std::size_t left = text.size() - at;
      if (left < length_) return npos;
      const std::size_t window = std::min(left, kWindow);
      if (const char* hit = search(handle_, text.data() + at, static_cast<std::int32_t>(window))) {
        return static_cast<std::size_t>(hit - text.data());
      }
      if (window == left) return npos;
      at += window - (length_ - 1);
    }
  }

  // The last occurrence that starts at or before pos, or npos.
  std::size_t rfind(std::string_view text, std::size_t pos = npos, case_mode mode = case_mode::exact) const noexcept {
    if (length_ > text.size()) return npos;
    if (length_ == 0) return std::min(pos, text.size());
    auto search = mode == case_mode::ignore ? FindBackwardIC : FindBackward;
    // Searches the region text[0, end), from its end down.
    for (std::size_t end = std::min(pos, text.size() - length_) + length_;;) {
      const std::size_t window = std::min(end, kWindow);
      if (const char* hit = search(handle_, text.data() + end - 1, static_cast<std::int32_t>(window))) {
        return static_cast<std::size_t>(hit - text.data());
      }
      if (window == end) return npos;
      end -= window - (length_ - 1);
    }
  }

  std::size_t find_ic(std::string_view text, std::size_t pos = 0) const noexcept {
    return find(text, pos, case_mode::ignore);
  }
  std::size_t rfind_ic(std::string_view text, std::size_t pos = npos) const noexcept {
    return rfind(text, pos, case_mode::ignore);
  }

  // Every occurrence, overlapping ones included, as offsets: forwards from
  // the first, or backwards from the last.
  class occurrences;
  occurrences all(std::string_view text, case_mode mode = case_mode::exact) const noexcept;
  occurrences all_reverse(std::string_view text, case_mode mode = case_mode::exact) const noexcept;

 private:
  static constexpr std::size_t kWindow = INT32_MAX;

  HFIND handle_ = 0;
  std::size_t length_;
};

class pattern::occurrences {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::size_t*;
    using reference = const std::size_t&;

    iterator() = default;
    reference operator*() const { return at_; }
    iterator& operator++() {
      at_ = Next();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

   private:
    friend class occurrences;
    iterator(const occurrences* range, std::size_t at) : range_(range), at_(at) {}
    std::size_t Next() const {
      const pattern& p = *range_->pattern_;
      if (!range_->backward_) return p.find(range_->text_, at_ + 1, range_->mode_);
      return at_ == 0 ? npos : p.rfind(range_->text_, at_ - 1, range_->mode_);
    }

    const occurrences* range_ = nullptr;
    std::size_t at_ = npos;
  };

  iterator begin() const {
    const std::size_t first = backward_ ? pattern_->rfind(text_, npos, mode_) : pattern_->find(text_, 0, mode_);
    return iterator(this, first);
  }
  iterator end() const { return iterator(this, npos); }

 private:
  friend class pattern;
  occurrences(const pattern* p, std::string_view text, case_mode mode, bool backward)
      : pattern_(p), text_(text), mode_(mode), backward_(backward) {}

  const pattern* pattern_;
  std::string_view text_;
  case_mode mode_;
  bool backward_;
};

inline pattern::occurrences pattern::all(std::string_view text, case_mode mode) const noexcept {
  return occurrences(this, text, mode, false);
}

inline pattern::occurrences pattern::all_reverse(std::string_view text, case_mode mode) const noexcept {
  return occurrences(this, text, mode, true);
}

}  // namespace tarnik

#endif  // TARNIK_HPP
