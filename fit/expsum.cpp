// The program's routine EXPSUM (expsum.h) on its tables from 1, by the
// program frame's one driver.

#include "expsum.h"

#include <algorithm>

#include "program_levels.h"

namespace expfit {

void EXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1], double (&KABS)[NTERM + 1],
            double (&ERMS)[NLEV + 1], int (*ITERATIONS)[NLEV + 1]) {
  EXPSUM(fastestKernels(), UAMT, TRANS, KABS, ERMS, ITERATIONS);
}

void EXPSUM(const Kernels& K, const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1], int (*ITERATIONS)[NLEV + 1]) {
  // The tables from 1 are the driver's arrays from 0, one entry on.
  const Points P{UAMT + 1, TRANS + 1, NPTS};
  int iterations[NLEV] = {};
  try {
    fitLevels(K, P, KABS + 1, ERMS + 1, iterations, [](int, const LevelRules&, const Workspace&, const Refinement&) {
      return true;
    });
  } catch (const MathError& e) {
    // The levels up to the failing one, as far as they came.
    if (ITERATIONS != nullptr) std::copy(iterations, iterations + e.level(), *ITERATIONS + 1);
    throw;
  }
  if (ITERATIONS != nullptr) std::copy(iterations, iterations + NLEV, *ITERATIONS + 1);
}

}  // namespace expfit
