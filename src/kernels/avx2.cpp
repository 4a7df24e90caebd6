// The AVX2 kernels: 32 alignments per vector, 16 for shorter regions. This
// file is compiled with AVX2 enabled; the dispatcher calls into it only on
// CPUs that have it.

#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "vector128.h"

namespace tarnik {
namespace {

struct Avx2Vector {
  using Reg = __m256i;
  using Half = Vector128;
  static constexpr int kWidth = 32;
  static constexpr bool kMaskCostsMore = false;
  static Reg Load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p));
  }
  static Reg Splat(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Reg Eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
  static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static std::uint32_t Mask(Reg a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
  static bool None(Reg a) { return _mm256_testz_si256(a, a) != 0; }
  // As Vector128::FoldLetters, 32 bytes at a time.
  static Reg FoldLetters(Reg x) {
    const Reg t = _mm256_sub_epi8(x, Splat('a'));
    const Reg lower = _mm256_cmpeq_epi8(_mm256_min_epu8(t, Splat(25)), t);
    return _mm256_xor_si256(x, _mm256_and_si256(lower, Splat(0x20)));
  }
};

}  // namespace
}  // namespace tarnik

#include "kernel_entries.h"
#include "search_entry.h"

namespace tarnik {

const KernelSet& Avx2Kernels() {
  static constexpr KernelSet kSet = MakeKernelSet<PairKernels<Avx2Vector>>("avx2");
  return kSet;
}

}  // namespace tarnik

#else

namespace tarnik {
const KernelSet& Avx2Kernels() { return PortableKernels(); }
}  // namespace tarnik

#endif
