// The fitter's elementary functions and kernels taken from the C library:
// with the fitter's sources built a second time in the namespaces
// expfit_libm and crmath_libm (bench/CMakeLists.txt), this is the fitter as
// it was with the library's exp and log, for the benchmark's comparison
// only.

#include <cmath>

#include "crmath.h"
#include "kernels.h"

namespace crmath {

double cr_exp(double x) { return std::exp(x); }
double cr_log(double x) { return std::log(x); }
bool checked_exp(double x, double& y) {
  y = cr_exp(x);
  return std::isnan(x) || (std::isinf(y) && std::isfinite(x));
}

}  // namespace crmath

namespace expfit {

// The exponentials one by one, the update sums two points at a time: the
// loops the fitter had before it had kernels.
const Kernels& fastestKernels() {
  static const Kernels libm{Isa::scalar, crmath::exp_column_scalar, gradientSse2};
  return libm;
}

}  // namespace expfit
