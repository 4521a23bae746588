#include "reference_expsum.h"

#include <cmath>

#include "weights.h"

using namespace expfit;

// The method's constants as numbers, written here and not read from the
// fitter, so that a change of one there fails the tests that compare the
// two: the starting points 30 + 32 (NBEG + NEND - 2j) / NBEG, 5^(1/NBEG)
// between neighbouring starts (correctly rounded, by level), 100 iterations
// of 10 sweeps at most, steps damped by 0.3, the factors scaled by at most
// exp(85), the strongest exponent at most 20 times its start or neighbour
// and at most 1E4, exponents below 1E-30 set to 0, and a level ended from
// its 10th iteration on once its error falls by less than 0.1 percent.
namespace {
const double FIVEROOTS[NLEV + 1] = {0.0, 0x1.4p+2, 0x1.1e3779b97f4a8p+1, 0x1.7ecf2d7f7566ep+0, 0x1.390c5710d7313p+0,
                                    0x1.1b17379d4f14dp+0};
}  // namespace

void REFEXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
               double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
               int (*ITERATIONS)[NLEV + 1]) {
  for (int m = 1; m <= NLEV; ++m) {
    // Level layout.
    int NBEG = 1 << (m - 1);
    int NEND = 2 * NBEG - 1;

    // Starting exponents.
    for (int j = NBEG; j <= NEND; ++j) {
      int i = 30 + (32 * (NBEG + NEND - 2 * j)) / NBEG;
      if (i < 1) i = 1;
      KABS[j] = -(XLOG(TRANS[i]) / UAMT[i]);
      if (j > NBEG) {
        double P = FIVEROOTS[m] * KABS[j - 1];
        if (P >= KABS[j]) KABS[j] = P;
      }
    }
    double KLAST = KABS[NEND];

    // Refinement.
    double EPREV = 0.0;
    for (int iteration = 1; iteration <= 100; ++iteration) {
      if (ITERATIONS != nullptr) (*ITERATIONS)[m] = iteration;
      for (int sweep = 1; sweep <= 10; ++sweep) {
        for (int j = NBEG; j <= NEND; ++j) {
          double S1 = 0.0;
          double S2 = 0.0;
          double KU1 = KABS[j] * UAMT[1];
          for (int i = 1; i <= NPTS; ++i) {
            double TCALC = 0.0;
            for (int l = NEND; l >= NBEG; --l)
              TCALC = XEXP(-(KABS[l] * UAMT[i])) * WGT[l] + TCALC;
            double D = XEXP(KU1 - KABS[j] * UAMT[i]) * UAMT[i];
            S1 = (TCALC / TRANS[i] - 1.0) * D + S1;
            S2 = D * D / TRANS[i] + S2;
          }
          double R = (S1 / WGT[j]) / S2;
          double X = KU1;
          if (KU1 > 85.0) X = 85.0;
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
            if (DK < G) {
            } else {
              DK = G;
            }
          }
          if (j == NEND) {
            double B;
            if (KLAST >= KABS[j - 1]) {
              B = KLAST;
            } else {
              B = KABS[j - 1];
            }
            double A = 20.0 * B - KABS[j];
            double V = 1e4 - KABS[j];
            if (DK < V) V = DK;
            if (A < V) V = A;
            if (KABS[j] < V) V = KABS[j];
            DK = V;
          }
          KABS[j] = DK * 0.3 + KABS[j];
          if (KABS[j] < 1e-30) KABS[j] = 0.0;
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

      if (iteration >= 10 && 0.999 * EPREV < ERMS[m]) break;
      EPREV = ERMS[m];
    }
  }
}
