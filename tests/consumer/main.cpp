// Fits curves through the installed fitter and prints what it found.

#include <expsum.h>

#include <cmath>
#include <cstdio>

namespace {

double UAMT[NPTS + 1];
double TRANS[NPTS + 1];
double KABS[NTERM + 1];
double ERMS[NLEV + 1];

// Amounts log-spaced from 0.01 to 100.
void AMOUNTS() {
  for (int i = 1; i <= NPTS; ++i) UAMT[i] = 0.01 * std::pow(10.0, 4.0 * (i - 1) / (NPTS - 1));
}

}  // namespace

int main() {
  AMOUNTS();

  // One exponential: the 1-term level finds its exponent.
  for (int i = 1; i <= NPTS; ++i) TRANS[i] = std::exp(-0.5 * UAMT[i]);
  EXPSUM(UAMT, TRANS, KABS, ERMS);
  std::printf("KABS(1) = %.6f\n", KABS[1]);

  // Two equal-weight exponentials: the 2-term level finds both.
  for (int i = 1; i <= NPTS; ++i) TRANS[i] = 0.5 * std::exp(-0.1 * UAMT[i]) + 0.5 * std::exp(-2.0 * UAMT[i]);
  EXPSUM(UAMT, TRANS, KABS, ERMS);
  std::printf("KABS(2..3) = %.6f %.6f\n", KABS[2], KABS[3]);

  // A zero transmission at the starting point of the 1-term level.
  TRANS[30] = 0.0;
  try {
    EXPSUM(UAMT, TRANS, KABS, ERMS);
    std::printf("TRANS(30) = 0: no error\n");
  } catch (const MathError& e) {
    std::printf("TRANS(30) = 0: %s %s %d\n", e.function, e.kind, e.number);
  }
  return 0;
}
