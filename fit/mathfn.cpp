/*
 * Wraps exp, log and square root so that bad arguments are sorted into kinds of MathError before a
 * result is returned.
 */
#include "mathfn.h"

#include <cmath>

#include "crmath.h"

namespace expfit {

double XEXP(double x) {
  double r;
  if (crmath::checked_exp(x, r)) {
    // checked_exp reports both failures alike; once NaN is ruled out, overflow remains.
    if (std::isnan(x)) throw MathError("exp", "DOMAIN", math_domain);
    throw MathError("exp", "OVERFLOW", math_overflow);
  }
  return r;
}

double XLOG(double x) {
  if (std::isnan(x)) throw MathError("log", "DOMAIN", math_domain);
  // Equality holds for -0 as well.
  if (x == 0.0) throw MathError("log", "SING", math_singularity);
  if (x < 0.0 && std::fpclassify(x) != FP_SUBNORMAL) throw MathError("log", "DOMAIN", math_domain);
  return crmath::cr_log(x);
}

double XSQRT(double x) {
  if (std::isnan(x) || x < 0.0) throw MathError("sqrt", "DOMAIN", math_domain);
  return std::sqrt(x);
}

}  // namespace expfit
