#pragma once
// The one driver of the program's frame, for the library's Fit
// (program_frame.cpp) and the program's routine EXPSUM (expsum.cpp).
// Private to the fitter.

#include "engine.h"
#include "frame.h"
#include "kernels.h"
#include "method.h"
#include "starts.h"
#include "weights.h"

namespace expfit {

// The five levels on the points P. Level m's exponents are k[NBEG - 1 ..
// 2 NBEG - 2] (NBEG = 2^(m-1)), started by the rule and refined in place;
// its error and iterations go to error[m - 1] and iterations[m - 1] as they
// change, so that after a MathError they show how far the level came.
// After each level, done(m, rules, workspace, refinement) says whether to
// go on.
template <class Done>
inline void fitLevels(const Kernels& K, const Points& P, double* k, double* error, int* iterations, Done&& done) {
  Workspace W;
  for (int m = 1; m <= NLEV; ++m) {
    const int NBEG = 1 << (m - 1);
    double* km = k + (NBEG - 1);
    startExponents(P, NBEG, m, true, km);
    const LevelRules R{m, NBEG, WGT + NBEG, KMAX, zero_exponent};
    iterations[m - 1] = 0;
    const Refinement r = refine(K, P, R, W, km, error[m - 1], iterations[m - 1]);
    if (!done(m, R, W, r)) return;
  }
}


}  // namespace expfit
