#pragma once
// Summary figure of a term level: the fit error in units of 1E-4 after
// division by the square root of the divisor, rounded halves away from zero.

#include <cstdint>

namespace expfit {

// SUMSQ is the squared fit error; a figure above the 32-bit range, and the
// figure of an infinite error, is -2147483648.
std::int32_t IRMSOF(double SUMSQ, int NDIV);

}  // namespace expfit
