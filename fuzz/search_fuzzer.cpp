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
  FreeFindPattern(h);
  std::free(region);
  return 0;
}
