// The SSE2 kernels: 16 alignments per vector. SSE2 is part of x86-64, so
// these need no check of the CPU there; on 32-bit x86 this file alone is
// compiled with SSE2, and the dispatcher checks for it.

#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include "vector128.h"
// The vector type first: the kernels below are built on it.
#include "kernel_entries.h"
#include "search_entry.h"

namespace tarnik {

const KernelSet& Sse2Kernels() {
  static constexpr KernelSet kSet = MakeKernelSet<PairKernels<Vector128>>("sse2");
  return kSet;
}

}  // namespace tarnik

#else

namespace tarnik {
const KernelSet& Sse2Kernels() { return PortableKernels(); }
}  // namespace tarnik

#endif
