// The 16-byte vector: SSE2's main vector, and AVX2's for regions too short
// for 32 bytes. Internal linkage, so each including file compiles it with
// its own instruction set (VEX-encoded in the AVX2 file).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tarnik {
namespace {

struct Vector128 {
  using Reg = __m128i;
  using Half = void;
  static constexpr int kWidth = 16;
  static constexpr bool kMaskCostsMore = false;
  static Reg Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static Reg Splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static Reg Eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
  static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static std::uint32_t Mask(Reg a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
  static bool None(Reg a) { return _mm_movemask_epi8(a) == 0; }
  // 'a' to 'z' become 'A' to 'Z'.
  static Reg FoldLetters(Reg x) { return _mm_xor_si128(x, _mm_and_si128(LettersFrom(x, 'a'), Splat(0x20))); }
  // Whether a lane holds 'A' to 'Z'.
  static bool AnyCapital(Reg x) { return Mask(LettersFrom(x, 'A')) != 0; }

 private:
  // The lanes holding one of the 26 letters of a case from `first` on: a
  // byte is one when byte - first, taken unsigned, is at most 25.
  static Reg LettersFrom(Reg x, unsigned char first) {
    const Reg t = _mm_sub_epi8(x, Splat(first));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, Splat(25)), t);
  }
};

}  // namespace
}  // namespace tarnik
