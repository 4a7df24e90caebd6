// Fuzzes the handle life cycle against a model: the input is a program of
// prepare, free and search steps, with handles that are live, released or
// any 16-bit value at all. A value the model does not hold live must find
// nothing; a live one must find what its pattern finds.
//
// Meanwhile a second thread searches with the value the program's next
// preparation will be issued and the one it was last issued, stale or not
// yet prepared, over text that ends at an inaccessible page: a search that
// reached a record still being filled in would read past it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "guarded_region.h"
#include "naive_search.h"
#include "tarnik.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::atomic<HFIND> g_lastPrepared{0};

void SearchAhead() {
  static GuardedBuffer buffer(4096);
  std::string text(buffer.capacity(), 'a');
  for (std::size_t k = 0; k < text.size(); ++k) text[k] = "abcABC\xE9 "[k % 8];
  const char* const end = buffer.PlaceAgainstEnd(text) + text.size();
  using Search = LPSTR(TARNIK_API*)(HFIND, const char*, std::int32_t);
  for (std::int32_t len = 1;; len = len % 300 + 1) {
    const HFIND last = g_lastPrepared.load(std::memory_order_relaxed);
    for (HFIND h : {last, static_cast<HFIND>(last == 65535 ? 1 : last + 1)}) {
      // A hit lies in the region, its first byte no further than its end.
      for (Search forward : {Find, FindIC}) {
        const char* hit = forward(h, end - len, len);
        Check(hit == nullptr || (hit >= end - len && hit <= end));
      }
      for (Search backward : {FindBackward, FindBackwardIC}) {
        const char* hit = backward(h, end - 1, len);
        Check(hit == nullptr || (hit >= end - len && hit <= end));
      }
    }
  }
}

void StartSearchingAhead() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(SearchAhead).detach(); });
}

constexpr char kText[] = "abcabcABCab\xE9\xC9 needle NEEDLE abcab";
constexpr std::int32_t kTextLength = sizeof kText - 1;

class Program {
 public:
  Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StartSearchingAhead();
  Program program(data, size);
  std::map<HFIND, std::string> live;  // the model
  HFIND lastFreed = 0;
  // A live handle, the last one freed, or any value, as the program says.
  auto pickHandle = [&]() -> HFIND {
    const std::uint8_t how = program.Byte();
    if (how % 3 == 0 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, program.Byte() % live.size());
      return it->first;
    }
    if (how % 3 == 1) return lastFreed;
    return program.Word();
  };

  while (!program.Done()) {
    switch (program.Byte() % 4) {
      case 0: {  // prepare
        std::string pattern;
        for (std::uint8_t n = program.Byte() % 6; n > 0; --n) {
          pattern += "abcABC\xE9 "[program.Byte() % 8];
        }
        const HFIND h = SetFindPattern(pattern.c_str());
        g_lastPrepared.store(h, std::memory_order_relaxed);
        if (h != 0) {
          Check(live.count(h) == 0);  // live handles are unique
          live[h] = pattern;
        }
        break;
      }
      case 1: {  // free
        const HFIND h = pickHandle();
        FreeFindPattern(h);
        if (live.erase(h) != 0) lastFreed = h;
        break;
      }
      default: {  // search
        const HFIND h = pickHandle();
        const std::int32_t start = program.Byte() % (kTextLength + 1);
        const std::int32_t length = program.Byte() % (kTextLength - start + 1);
        const char* region = kText + start;
        const std::string_view view(region, static_cast<std::size_t>(length));
        const auto it = live.find(h);
        const char* forward = FindIC(h, region, length);
        const char* backward = FindBackward(h, region + length - 1, length);
        if (it == live.end()) {
          Check(forward == nullptr && backward == nullptr);
        } else {
          Check((forward == nullptr ? -1 : forward - region) == naive::First(view, it->second, true));
          Check((backward == nullptr ? -1 : backward - region) ==
                naive::Last(view, it->second, false));
        }
        break;
      }
    }
  }
  for (const auto& entry : live) FreeFindPattern(entry.first);
  return 0;
}
