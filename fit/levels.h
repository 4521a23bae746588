#pragma once
// Starting exponents of a term level (level m has NBEG = 2^(m-1) terms at
// indices NBEG..NEND = 2*NBEG-1). Private to the fitter; its tests use it.

#include <string>

#include "frame.h"
#include "starts.h"  // FIVEROOT, the rule these tables use

namespace expfit {

// Level m as messages name it: "level 1 (1 term)", "level 4 (8 terms)".
std::string LEVELNAME(int m);

// Point of the curve from which exponent j of the level starting at NBEG
// takes its starting value: 2*start_reach/NBEG (64/NBEG) points apart,
// centred on start_middle (point 30), the first term at the latest point;
// never below point 1.
int STARTPT(int NBEG, int j);

// Writes the starting exponents KABS[NBEG..NEND], each the exponent of the
// single exponential through its starting point, pushed up to at least
// FIVEROOT times its lower neighbour. Returns KLAST = KABS[NEND].
double KSTART(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1], int NBEG,
              double (&KABS)[NTERM + 1]);

}  // namespace expfit
