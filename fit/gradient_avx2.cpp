// The update sums with AVX2.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <cstring>

#include "kernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "gradient_kernel.h"

namespace expfit {
namespace {

typedef double V4D __attribute__((vector_size(32)));

}  // namespace

void gradientAvx2(const double* T, std::size_t stride, int n, int npts, const double* E,
                  const double* U, const double* TR, double& S1, double& S2) {
  gradientSums<V4D, 4>(T, stride, n, npts, E, U, TR, S1, S2);
}

}  // namespace expfit

#if defined(__clang__)
#pragma clang attribute pop
#endif
