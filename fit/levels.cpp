#include "levels.h"

#include <bit>

#include "crmath.h"

namespace expfit {

std::string LEVELNAME(int m) {
  const int terms = 1 << (m - 1);
  return "level " + std::to_string(m) + " (" + std::to_string(terms) + (terms == 1 ? " term)" : " terms)");
}

int STARTPT(int NBEG, int j) {
  int NEND = 2 * NBEG - 1;
  int i = 30 + (32 * (NBEG + NEND - 2 * j)) / NBEG;
  if (i < 1) i = 1;
  return i;
}

double KSTART(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1], int NBEG,
              double (&KABS)[NTERM + 1]) {
  int NEND = 2 * NBEG - 1;
  for (int j = NBEG; j <= NEND; ++j) {
    int i = STARTPT(NBEG, j);
    double L;
    try {
      L = XLOG(TRANS[i]);
    } catch (const MathError& e) {
      throw e.at(std::countr_zero(static_cast<unsigned>(NBEG)) + 1, i);
    }
    KABS[j] = -(L / UAMT[i]);
    if (j > NBEG) {
      double P = crPow(5.0, 1.0 / NBEG) * KABS[j - 1];
      if (P >= KABS[j]) KABS[j] = P;
    }
  }
  return KABS[NEND];
}

}  // namespace expfit
