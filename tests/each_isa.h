// Runs a test body once per instruction set this CPU has, with that set's
// kernels forced, so that paths this machine would not pick are exercised
// too. The best set is selected again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "kernels.h"

template <class Body>
void ForEachIsa(Body body) {
  for (tarnik::Isa isa : tarnik::kAllIsas) {
    if (!tarnik::SelectKernels(isa)) continue;
    SCOPED_TRACE(std::string("kernels: ") + tarnik::ActiveKernels().name);
    body();
  }
  tarnik::SelectKernels(tarnik::BestIsa());
}
