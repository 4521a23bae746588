#pragma once
// The Gauss-Legendre nodes on [0, 1] that the weights of each level belong
// to: the cumulative probabilities g at which the exponents stand for the
// absorption coefficient k(g).

#include "frame.h"

namespace expfit {

// GLNODE[1..31], ordered as WGT (entry 0 unused), ascending within a level.
extern const double GLNODE[NTERM + 1];

}  // namespace expfit
