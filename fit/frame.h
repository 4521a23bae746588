#pragma once
// The program's frame in the sizes of its tables, which its routines index
// from 1: the 60 points, the five levels and their 31 exponents. Private to
// the fitter.

#include "expfit/expfit.h"

namespace expfit {

constexpr int NPTS = point_count;  // samples of the curve
constexpr int NLEV = level_count;  // term levels
constexpr int NTERM = total_terms;  // exponents of all levels together

}  // namespace expfit
