/*
 * Names term levels for messages and gives the rule of starts.h the program's arrays: these count
 * from 1 and hold a level at NBEG..2*NBEG-1, while the rule counts from 0.
 */
#include "levels.h"

#include <bit>


namespace expfit {

std::string LEVELNAME(int m) {
  const int terms = 1 << (m - 1);
  return "level " + std::to_string(m) + " (" + std::to_string(terms) + (terms == 1 ? " term)" : " terms)");
}

int STARTPT(int NBEG, int j) { return startPoint(NPTS, NBEG, j - NBEG); }

double KSTART(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1], int NBEG,
              double (&KABS)[NTERM + 1]) {
  const Points P{UAMT + 1, TRANS + 1, NPTS};
  // NBEG is a power of two, so its trailing zero bits give the level: 8 has three, hence level 4.
  startExponents(P, NBEG, std::countr_zero(static_cast<unsigned>(NBEG)) + 1, true, KABS + NBEG);
  return KABS[2 * NBEG - 1];
}

}  // namespace expfit
