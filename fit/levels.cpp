#include "levels.h"

#include <bit>

#include "crmath.h"
#include "method.h"
#include "starts.h"

namespace expfit {

// 5^(1/NBEG) correctly rounded for NBEG = 1, 2, 4, 8, 16, by level (the unit
// tests check them against MPFR where it is installed).
const double FIVEROOT[NLEV + 1] = {0.0, 0x1.4p+2, 0x1.1e3779b97f4a8p+1, 0x1.7ecf2d7f7566ep+0,
                                   0x1.390c5710d7313p+0, 0x1.1b17379d4f14dp+0};

double startSpread(int n) {
  for (int m = 1; m <= NLEV; ++m)
    if (n == 1 << (m - 1)) return FIVEROOT[m];
  return crmath::cr_exp(crmath::cr_log(start_spread) / n);
}

std::string LEVELNAME(int m) {
  const int terms = 1 << (m - 1);
  return "level " + std::to_string(m) + " (" + std::to_string(terms) + (terms == 1 ? " term)" : " terms)");
}

int STARTPT(int NBEG, int j) { return startPoint(NPTS, NBEG, j - NBEG); }

double KSTART(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1], int NBEG,
              double (&KABS)[NTERM + 1]) {
  const Points P{UAMT + 1, TRANS + 1, NPTS};
  startExponents(P, NBEG, std::countr_zero(static_cast<unsigned>(NBEG)) + 1, true, KABS + NBEG);
  return KABS[2 * NBEG - 1];
}

}  // namespace expfit
