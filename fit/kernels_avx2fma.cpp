// The fit's kernels with AVX2 and fused multiply-add.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "expsum.h"
#include "kernels.h"

// Every other expression here still rounds each operation: the build keeps
// contraction off (-ffp-contract=off); only mulAdd fuses.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include "crexp_column.h"
#include "gradient_kernel.h"
#include "lanes_avx2.h"

namespace expfit {
namespace {

struct Avx2FmaOps : Avx2Lanes {
  static constexpr bool FUSED = true;
  static V mulAdd(V a, V b, V c) { return V(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c))); }
};

}  // namespace

bool expColumnAvx2Fma(const double* x, double* y, int n) { return expColumnLanes<Avx2FmaOps>(x, y, n); }

void gradientAvx2Fma(const double (&T)[max_terms][NPTS], int n, const double* E,
                     const double* U, const double* TR, double& S1, double& S2) {
  gradientSums<V4D, 4>(T, n, E, U, TR, S1, S2);
}

}  // namespace expfit

#if defined(__clang__)
#pragma clang attribute pop
#endif
