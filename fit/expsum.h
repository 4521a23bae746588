#pragma once
// The program's fitting routine: the exponential-sum fit of one measured
// transmission curve at all five term levels.
//
//   transmission(u) ~ sum over j of WGT(j) * exp(-KABS(j) * u)
//
// Level m keeps its exponents and weights at indices NBEG = 2^(m-1) .. NEND =
// 2*NBEG - 1 (1; 2-3; 4-7; 8-15; 16-31). All arrays are indexed from 1 as in
// the tables of the method; entry 0 of UAMT, TRANS and ERMS is unused. KABS
// starts at 0: KABS[0] must hold 0.0 and is only read (it is the lower
// neighbour of KABS[1]).
//
// EXPSUM reads the 60 samples UAMT[1..60] (absorber amount) and TRANS[1..60]
// (transmission), writes the fitted exponents KABS[1..31] of all levels and
// the fit error ERMS[1..5] of each level, and, if ITERATIONS is given, the
// refinement iterations each level ran into ITERATIONS[1..5]. It does no
// I/O; a math error of exp, log or sqrt leaves it as a MathError that names
// the level and the point.

#include "frame.h"
#include "mathfn.h"

namespace expfit {

void EXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
            int (*ITERATIONS)[NLEV + 1] = nullptr);

struct Kernels;

// The same with the loops over the points in the given kernels (kernels.h);
// EXPSUM above uses the fastest this CPU runs. Every choice gives the same
// bits.
void EXPSUM(const Kernels& K, const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
            int (*ITERATIONS)[NLEV + 1] = nullptr);

}  // namespace expfit
