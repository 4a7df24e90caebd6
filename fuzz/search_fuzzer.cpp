// Fuzzes the four searches, with every instruction set's kernels, against
// brute force. The input holds a pattern
// length, where the searched sub-region starts and how long it is, the
// pattern, and the text. The sub-region is copied into an allocation of
// exactly its size, so AddressSanitizer reports any read outside it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kernels.h"
#include "naive_search.h"
#include "tarnik.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

long Offset(const char* hit, const char* base) { return hit == nullptr ? -1 : hit - base; }

// A long pattern's search looks near where it begins first when the
// thread's last one found its pattern near where that began. The region
// repeated to a few kilobytes (in an allocation of exactly its size) is
// searched just after a search that found the pattern at once, so that
// both stages and the hand-over between them run. A pattern is searched
// with its first 256 bytes, which a region this long may hold without the
// rest.
void CheckAfterNearHits(HFIND h, const std::string& whole, std::string_view view) {
  const std::string pattern = whole.substr(0, 256);
  if (view.empty() || pattern.size() <= 4) return;
  std::string repeated;
  while (repeated.size() < 2048) repeated += view;
  char* region = static_cast<char*>(std::malloc(repeated.size()));
  std::memcpy(region, repeated.data(), repeated.size());
  const std::string_view text(region, repeated.size());
  const auto slen = static_cast<std::int32_t>(text.size());
  const std::string primer = pattern + std::string(1024, ' ') + pattern;
  const auto primerLength = static_cast<std::int32_t>(primer.size());
  const char* primerLast = primer.data() + primerLength - 1;
  for (tarnik::Isa isa : tarnik::kAllIsas) {
    if (!tarnik::SelectKernels(isa)) continue;
    for (const bool folded : {false, true}) {
      const auto find = folded ? FindIC : Find;
      const auto rfind = folded ? FindBackwardIC : FindBackward;
      Check(find(h, primer.data(), primerLength) == primer.data());
      Check(Offset(find(h, region, slen), region) == naive::First(text, pattern, folded));
      Check(rfind(h, primerLast, primerLength) == primerLast - (pattern.size() - 1));
      Check(Offset(rfind(h, region + slen - 1, slen), region) == naive::Last(text, pattern, folded));
    }
  }
  std::free(region);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Up to 300 bytes, so patterns beyond the 256 that count are tried too.
  const std::size_t wanted = (data[0] | std::size_t{data[1]} << 8) % 301;
  const std::uint8_t startByte = data[2], lengthByte = data[3];
  data += 4;
  size -= 4;
  const std::size_t taken = wanted < size ? wanted : size;
  const std::string pattern(reinterpret_cast<const char*>(data),
                            strnlen(reinterpret_cast<const char*>(data), taken));
  const std::string_view text(reinterpret_cast<const char*>(data) + taken, size - taken);

  const std::size_t start = text.empty() ? 0 : startByte % (text.size() + 1);
  const std::size_t length = (text.size() - start) == 0 ? 0 : lengthByte % (text.size() - start + 1);
  char* region = static_cast<char*>(std::malloc(length == 0 ? 1 : length));
  if (length != 0) std::memcpy(region, text.data() + start, length);
  const std::string_view view(region, length);
  const auto slen = static_cast<std::int32_t>(length);
  const char* last = region + slen - 1;

  const HFIND h = SetFindPattern(pattern.c_str());
  Check(h != 0);
  const long find = naive::First(view, pattern, false), findIC = naive::First(view, pattern, true);
  const long rfind = naive::Last(view, pattern, false), rfindIC = naive::Last(view, pattern, true);
  for (tarnik::Isa isa : tarnik::kAllIsas) {
    if (!tarnik::SelectKernels(isa)) continue;
    Check(Offset(Find(h, region, slen), region) == find);
    Check(Offset(FindIC(h, region, slen), region) == findIC);
    Check(Offset(FindBackward(h, last, slen), region) == rfind);
    Check(Offset(FindBackwardIC(h, last, slen), region) == rfindIC);
  }
  CheckAfterNearHits(h, pattern, view);
  FreeFindPattern(h);
  std::free(region);
  return 0;
}
