// The kernels' small functions run in the innermost loops, where a call
// would spill every vector register: they are always inlined.
#pragma once

#define TARNIK_INLINE __attribute__((always_inline)) inline
// The same for a lambda, whose attribute follows its parameters.
#define TARNIK_INLINE_LAMBDA __attribute__((always_inline))
