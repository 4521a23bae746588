/*
 * Fits sums of 1, 2, 4 and more exponentials to a transmission curve, one level after another,
 * evaluating the model anew for each update. A level takes its starting exponents from the
 * logarithms of chosen readings, then moves one exponent at a time by damped, bounded steps until
 * its error stops falling fast enough or the iteration cap is reached. Summation orders are part
 * of the result, since another order can change the last bits.
 */
#include "reference_expsum.h"

#include <cmath>

#include "levels.h"
#include "method.h"
#include "weights.h"

using namespace expfit;

void REFEXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
               double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
               int (*ITERATIONS)[NLEV + 1]) {
  for (int m = 1; m <= NLEV; ++m) {
    // Level layout.
    int NBEG = 1 << (m - 1);
    int NEND = 2 * NBEG - 1;

    // Starting exponents.
    for (int j = NBEG; j <= NEND; ++j) {
      // At level 3, terms 4 to 7 start from the readings at start_middle plus 3/4, 1/4, -1/4 and
      // -3/4 of start_reach, so later terms use earlier points.
      int i = start_middle + (start_reach * (NBEG + NEND - 2 * j)) / NBEG;
      if (i < 1) i = 1;
      KABS[j] = -(XLOG(TRANS[i]) / UAMT[i]);
      if (j > NBEG) {
        double P = FIVEROOT[m] * KABS[j - 1];
        if (P >= KABS[j]) KABS[j] = P;
      }
    }
    double KLAST = KABS[NEND];

    // Refinement.
    double EPREV = 0.0;
    for (int iteration = 1; iteration <= iteration_cap; ++iteration) {
      if (ITERATIONS != nullptr) (*ITERATIONS)[m] = iteration;
      for (int sweep = 1; sweep <= sweeps_per_iteration; ++sweep) {
        for (int j = NBEG; j <= NEND; ++j) {
          double S1 = 0.0;
          double S2 = 0.0;
          double KU1 = KABS[j] * UAMT[1];
          for (int i = 1; i <= NPTS; ++i) {
            double TCALC = 0.0;
            for (int l = NEND; l >= NBEG; --l)
              TCALC = XEXP(-(KABS[l] * UAMT[i])) * WGT[l] + TCALC;
            // The factor exp(KU1) keeps D from underflowing at the early points when the exponent
            // is large. R is then too small by that factor, which the division by XEXP(-X)
            // restores, in full while KU1 is within scaling_limit.
            double D = XEXP(KU1 - KABS[j] * UAMT[i]) * UAMT[i];
            S1 = (TCALC / TRANS[i] - 1.0) * D + S1;
            S2 = D * D / TRANS[i] + S2;
          }
          double R = (S1 / WGT[j]) / S2;
          double X = KU1;
          if (KU1 > scaling_limit) X = scaling_limit;
          double DK = R / XEXP(-X);
          if (j > NBEG) {
            double G = KABS[j - 1] - KABS[j];
            if (G >= DK) DK = G;
          }
          if (j == NBEG) {
            double G = -KABS[j];
            if (G >= DK) DK = G;
          }
          if (j < NEND) {
            double G = KABS[j + 1] - KABS[j];
            // A NaN DK fails this comparison too, and so is replaced by G.
            if (DK < G) {
            } else {
              DK = G;
            }
          }
          if (j == NEND) {
            double B;
            // KLAST is still the starting value of the last exponent, not its current one. At
            // level 1 this reads KABS[0], so the caller must have set that element.
            if (KLAST >= KABS[j - 1]) {
              B = KLAST;
            } else {
              B = KABS[j - 1];
            }
            double A = last_term_growth * B - KABS[j];
            double V = KMAX - KABS[j];
            if (DK < V) V = DK;
            if (A < V) V = A;
            if (KABS[j] < V) V = KABS[j];
            DK = V;
          }
          KABS[j] = DK * step_damping + KABS[j];
          if (KABS[j] < zero_exponent) KABS[j] = 0.0;
        }
      }

      // Level error.
      double S = 0.0;
      for (int i = 1; i <= NPTS; ++i) {
        double TCALC = 0.0;
        for (int l = NBEG; l <= NEND; ++l) TCALC = XEXP(-(KABS[l] * UAMT[i])) * WGT[l] + TCALC;
        // The square of the residual at a zero reading would underflow in
        // doubles where the model is tiny: the term is infinite with the
        // sign of the zero, NaN where the model is 0 or NaN too.
        if (TRANS[i] == 0.0 && !std::isnan(TCALC) && TCALC != 0.0)
          S = std::copysign(INFINITY, TRANS[i]) + S;
        else
          S = (TCALC - TRANS[i]) * (TCALC - TRANS[i]) / TRANS[i] + S;
      }
      ERMS[m] = XSQRT(S / 60.0);

      if (iteration >= first_tested_iteration && stall_ratio * EPREV < ERMS[m]) break;
      EPREV = ERMS[m];
    }
  }
}
