#include "mathfn.h"

#include <cmath>

#include "crmath.h"

namespace expfit {

double XEXP(double x) {
  double r;
  if (crmath::checked_exp(x, r)) {
    if (std::isnan(x)) throw MathError("exp", "DOMAIN", 6201);
    throw MathError("exp", "OVERFLOW", 6203);
  }
  return r;
}

double XLOG(double x) {
  if (std::isnan(x)) throw MathError("log", "DOMAIN", 6201);
  if (x == 0.0) throw MathError("log", "SING", 6202);
  if (x < 0.0 && std::fpclassify(x) != FP_SUBNORMAL) throw MathError("log", "DOMAIN", 6201);
  return crmath::cr_log(x);
}

double XSQRT(double x) {
  if (std::isnan(x) || x < 0.0) throw MathError("sqrt", "DOMAIN", 6201);
  return std::sqrt(x);
}

}  // namespace expfit
