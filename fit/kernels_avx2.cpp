// The fit's kernels with AVX2, without fused multiply-add.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "expsum.h"
#include "kernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "crexp_column.h"
#include "gradient_kernel.h"
#include "lanes_avx2.h"

namespace expfit {
namespace {

// mulAdd rounds twice, after the product and after the sum; the avx2 target set above has no fused
// instruction that could merge the two.
struct Avx2Ops : Avx2Lanes {
  static constexpr bool FUSED = false;
  static V mulAdd(V a, V b, V c) { return a * b + c; }
};

}  // namespace

bool expColumnAvx2(const double* x, double* y, int n) { return expColumnLanes<Avx2Ops>(x, y, n); }

void gradientAvx2(const double (&T)[max_terms][NPTS], int n, const double* E,
                  const double* U, const double* TR, double& S1, double& S2) {
  gradientSums<V4D, 4>(T, n, E, U, TR, S1, S2);
}

}  // namespace expfit

#if defined(__clang__)
#pragma clang attribute pop
#endif
