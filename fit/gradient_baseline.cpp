// The update sums on the baseline instruction set of x86-64: one point at a
// time, or two with SSE2.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <cstring>

#include "gradient_kernel.h"
#include "kernels.h"

namespace expfit {

namespace {

typedef double V2D __attribute__((vector_size(16)));

}  // namespace

void gradientScalar(const double* T, std::size_t stride, int n, int npts, const double* E,
                  const double* U, const double* TR, double& S1, double& S2) {
  gradientSums<double, 1>(T, stride, n, npts, E, U, TR, S1, S2);
}

void gradientSse2(const double* T, std::size_t stride, int n, int npts, const double* E,
                  const double* U, const double* TR, double& S1, double& S2) {
  gradientSums<V2D, 2>(T, stride, n, npts, E, U, TR, S1, S2);
}

}  // namespace expfit
