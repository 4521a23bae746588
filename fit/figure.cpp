#include "figure.h"

#include <cmath>

#include "mathfn.h"

namespace expfit {

std::int32_t IRMSOF(double SUMSQ, int NDIV) {
  double q = SUMSQ / static_cast<double>(NDIV);
  double r = XSQRT(q);
  double x = r * 10000.0;
  // XSQRT gives no NaN and nothing below zero: zero (or -0) is figure 0,
  // anything else rounds to the nearest integer, halves up.
  if (!(x > 0.0)) return 0;
  const double t = std::trunc(x + 0.5);
  // Out of the 32-bit range (and infinity): the conversion's indefinite value.
  if (!(t <= 2147483647.0 && t >= -2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(t);
}

}  // namespace expfit
