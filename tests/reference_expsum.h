#pragma once
// The exponential-sum fit written out plainly: every update and every level
// error evaluates the model from scratch with XEXP (the scalar correctly
// rounded exponential), in the orders of the method. The tests compare the
// fitter against it bit for bit.

#include "expsum.h"

// Same contract as EXPSUM. If ITERATIONS is given, ITERATIONS[m] receives the
// number of refinement iterations that level m ran (entries of levels that a
// math error cut short keep their value).
void REFEXPSUM(const double (&UAMT)[expfit::NPTS + 1], const double (&TRANS)[expfit::NPTS + 1],
               double (&KABS)[expfit::NTERM + 1], double (&ERMS)[expfit::NLEV + 1],
               int (*ITERATIONS)[expfit::NLEV + 1] = nullptr);
