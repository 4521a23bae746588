#pragma once
// Fixed weights of the exponential sums: for each term level the
// Gauss-Legendre weights of NBEG nodes on [0, 1], to six decimals.

#include "frame.h"

namespace expfit {

// WGT[1..31], entry 0 unused. Each level's weights add up to 1.
extern const double WGT[NTERM + 1];

}  // namespace expfit
