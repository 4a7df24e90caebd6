#include <atomic>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernels.h"

namespace tarnik {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 set is compiled for the bit instructions that came with AVX2
// (BMI1, BMI2 and LZCNT): the highest lane of a mask, which every backward
// search takes, is then LZCNT where it was BSR, several times slower on
// AMD processors. Every processor with AVX2 has them, but the set checks.
bool HasAvx2WithBitInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT) != 0;
  return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

const KernelSet& KernelsFor(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:
      return Avx2Kernels();
    case Isa::kSse2:
      return Sse2Kernels();
    case Isa::kNeon:
      return NeonKernels();
    case Isa::kPortable:
      break;
  }
  return PortableKernels();
}

const KernelSet& SelectBestKernels() {
  const KernelSet& set = KernelsFor(BestIsa());
  g_activeKernels.store(&set, std::memory_order_relaxed);
  return set;
}

template <Search KernelSet::*kSearch>
LPSTR SelectThenSearch(HFIND hfind, const char* s, std::int32_t slen) {
  return (SelectBestKernels().*kSearch)(hfind, s, slen);
}

constexpr KernelSet kUnselected{"unselected", SelectThenSearch<&KernelSet::find>, SelectThenSearch<&KernelSet::findIC>,
                                SelectThenSearch<&KernelSet::rfind>, SelectThenSearch<&KernelSet::rfindIC>};

}  // namespace

// Chosen from the CPU at the first search, unless a test chose first.
std::atomic<const KernelSet*> g_activeKernels{&kUnselected};

bool CpuSupports(Isa isa) {
  switch (isa) {
    case Isa::kPortable:
      return true;
    case Isa::kSse2:
#if defined(__x86_64__)
      return true;  // part of the x86-64 baseline
#elif defined(__i386__)
      return __builtin_cpu_supports("sse2");
#else
      return false;
#endif
    case Isa::kAvx2:
#if defined(__x86_64__) || defined(__i386__)
      return HasAvx2WithBitInstructions();
#else
      return false;
#endif
    case Isa::kNeon:
#if defined(__aarch64__)
      return true;  // Advanced SIMD is part of every AArch64 processor
#else
      return false;
#endif
  }
  return false;
}

Isa BestIsa() {
  for (Isa isa : {Isa::kAvx2, Isa::kSse2, Isa::kNeon}) {
    if (CpuSupports(isa)) return isa;
  }
  return Isa::kPortable;
}

bool SelectKernels(Isa isa) {
  if (!CpuSupports(isa)) return false;
  g_activeKernels.store(&KernelsFor(isa), std::memory_order_relaxed);
  return true;
}

}  // namespace tarnik
