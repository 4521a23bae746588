#pragma once
// Elementary functions of the fit with the run's error rules: a math error
// leaves as a MathError exception instead of a silent NaN or infinity. The
// error carries no level or point; the fitter adds them (MathError::at).

#include "expfit/expfit.h"

namespace expfit {

// exp: a NaN argument is DOMAIN; a finite argument whose result overflows is
// OVERFLOW. exp(+inf) = +inf and underflow to a denormal or zero are no error.
double XEXP(double x);
// log: +0 and -0 are SING; a negative normal number, -inf and NaN are DOMAIN;
// a negative denormal gives NaN without an error.
double XLOG(double x);
// sqrt: a number below zero, -inf and NaN are DOMAIN; sqrt(-0) is -0.
double XSQRT(double x);

}  // namespace expfit
