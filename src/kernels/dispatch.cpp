#include <atomic>
#include <initializer_list>

#include "kernels.h"

namespace tarnik {
namespace {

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
      return __builtin_cpu_supports("avx2");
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
