// The fitter's elementary functions and kernels taken from the C library:
// with the fitter's sources built a second time in the namespace
// expfit_libm (bench/CMakeLists.txt), this is the fitter as it was with the
// library's exp, log and pow, for the benchmark's comparison only.

#include <cmath>

#include "crmath.h"
#include "kernels.h"

namespace expfit {

double crExp(double x) { return std::exp(x); }
double crLog(double x) { return std::log(x); }
double crPow(double x, double y) { return std::pow(x, y); }

MpfrCacheRelease::~MpfrCacheRelease() = default;

// The exponentials one by one, the update sums two points at a time: the
// loops the fitter had before it had kernels.
const Kernels& fastestKernels() {
  static const Kernels libm{Isa::scalar, expColumnScalar, gradientSse2};
  return libm;
}

}  // namespace expfit
