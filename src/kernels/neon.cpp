// The NEON kernels for 64-bit Arm: 16 alignments per vector, built on the
// same stages as the SSE2 set. Advanced SIMD is part of every AArch64
// processor, so these need no check of the CPU.

#include "kernels.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace tarnik {
namespace {

struct NeonVector {
  using Reg = uint8x16_t;
  using Half = void;
  static constexpr int kWidth = 16;
  static constexpr bool kMaskCostsMore = true;  // see Mask
  static Reg Load(const unsigned char* p) { return vld1q_u8(p); }
  static Reg Splat(unsigned char b) { return vdupq_n_u8(b); }
  static Reg Eq(Reg a, Reg b) { return vceqq_u8(a, b); }
  static Reg And(Reg a, Reg b) { return vandq_u8(a, b); }
  static Reg Or(Reg a, Reg b) { return vorrq_u8(a, b); }
  // One bit per lane, as the stages count lanes: each lane keeps its own
  // bit, and three pairwise additions gather them. The narrowing shift's
  // four bits per lane is cheaper by two instructions, but every stage's
  // lane arithmetic would have to scale by four; it serves None, the test
  // of the hot loops, instead.
  static std::uint32_t Mask(Reg a) {
    static constexpr std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(a, vld1q_u8(kBits));
    const uint8x16_t pairs = vpaddq_u8(bits, bits);
    const uint8x16_t quads = vpaddq_u8(pairs, pairs);
    const uint8x16_t halves = vpaddq_u8(quads, quads);  // lanes 0 and 1: the two halves' bits
    return vgetq_lane_u16(vreinterpretq_u16_u8(halves), 0);
  }
  // Whether no lane is set: the lanes narrowed to four bits each, one
  // 64-bit word to test.
  static bool None(Reg a) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(a), 4)), 0) == 0;
  }
  // 'a' to 'z' become 'A' to 'Z'.
  static Reg FoldLetters(Reg x) { return veorq_u8(x, vandq_u8(LettersFrom(x, 'a'), Splat(0x20))); }
  // Whether a lane holds 'A' to 'Z': the greatest lane of the test.
  static bool AnyCapital(Reg x) { return vmaxvq_u8(LettersFrom(x, 'A')) != 0; }

 private:
  // The lanes holding one of the 26 letters of a case from `first` on: a
  // byte is one when byte - first, taken unsigned, is at most 25.
  static Reg LettersFrom(Reg x, unsigned char first) { return vcleq_u8(vsubq_u8(x, Splat(first)), Splat(25)); }
};

}  // namespace
}  // namespace tarnik

#include "kernel_entries.h"
#include "search_entry.h"

namespace tarnik {

const KernelSet& NeonKernels() {
  static constexpr KernelSet kSet = MakeKernelSet<PairKernels<NeonVector>>("neon");
  return kSet;
}

}  // namespace tarnik

#else

namespace tarnik {
const KernelSet& NeonKernels() { return PortableKernels(); }
}  // namespace tarnik

#endif
