#pragma once
// Exponential-sum fit of a measured transmission curve.
//
//   transmission(u) ~ sum over j of WGT(j) * exp(-KABS(j) * u)
//
// Five term levels with 1, 2, 4, 8 and 16 terms; level m keeps its exponents
// and weights at indices NBEG = 2^(m-1) .. NEND = 2*NBEG - 1 (1; 2-3; 4-7;
// 8-15; 16-31). The weights are fixed Gauss-Legendre weights on [0, 1].
//
// All arrays are indexed from 1 as in the tables of the method; entry 0 of
// UAMT, TRANS and ERMS is unused. KABS starts at 0: KABS[0] must hold 0.0 and
// is only read (it is the lower neighbour of KABS[1]).
//
// EXPSUM reads the 60 samples UAMT[1..60] (absorber amount) and TRANS[1..60]
// (transmission), writes the fitted exponents KABS[1..31] of all levels and
// the fit error ERMS[1..5] of each level, the square root of the mean over
// the points of (model - measured)^2 / measured. It does no I/O; a math error
// of exp, log or sqrt leaves it as a MathError (mathfn.h).

#include "mathfn.h"

constexpr int NPTS = 60;   // samples of the curve
constexpr int NLEV = 5;    // term levels
constexpr int NTERM = 31;  // exponents of all levels together

void EXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1]);
