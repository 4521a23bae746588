// The fit's kernels on the baseline instruction set: the exponentials one by
// one, the update sums two points at a time (SSE2).

#include <cmath>
#include <cstring>

#include "crmath.h"
#include "expsum.h"
#include "gradient_kernel.h"
#include "kernels.h"

namespace expfit {

namespace {

typedef double V2D __attribute__((vector_size(16)));

}  // namespace

bool checkedExp(double x, double& y) {
  y = crExp(x);
  return std::isnan(x) || (std::isinf(y) && std::isfinite(x));
}

bool expColumnScalar(const double* x, double* y, int n) {
  bool fails = false;
  for (int p = 0; p < n; ++p) fails = checkedExp(x[p], y[p]) || fails;
  return fails;
}

void gradientScalar(const double (&T)[max_terms][NPTS], int n, const double* E, const double* U,
                    const double* TR, double& S1, double& S2) {
  gradientSums<V2D, 2>(T, n, E, U, TR, S1, S2);
}

}  // namespace expfit
