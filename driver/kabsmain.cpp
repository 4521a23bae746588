// kabsmain: fits exponential sums of 1, 2, 4, 8 and 16 terms to the measured
// transmission curve in "methane_trans.dat", lists the 8-term exponents in
// "tolva.d" and writes the fit error of every level to "tolva.dd" and the
// console.

#include <signal.h>

#include <cfenv>

#include "expsum.h"
#include "irms.h"
#include "readtrans.h"
#include "reports.h"
#include "runstop.h"
#include "units.h"

namespace {

// The run's data: static storage, zero at the start of the run.
double UAMT[NPTS + 1];
double TRANS[NPTS + 1];
double KABS[NTERM + 1];
double ERMS[NLEV + 1];
double SUMSQ[NLEV + 1];
int NDIV;
int LEVSEL;
int NBEG;
int NEND;
int IBAND;
double WLAM;
double FWHM;

// First exponent index of each level; the level ends before the next one.
constexpr int LEVBEG[NLEV + 2] = {0, 1, 2, 4, 8, 16, 32};

void KABSMAIN() {
  ROUTINE frame("KABSMAIN");
  NDIV = 30;
  READTRANS(UAMT, TRANS);
  OPENREP();
  WRHEAD();
  {
    ROUTINE fit("EXPSUM");
    try {
      EXPSUM(UAMT, TRANS, KABS, ERMS);
    } catch (const MathError& e) {
      MATHSTOP(e);
    }
  }
  for (int m = 1; m <= NLEV; ++m) SUMSQ[m] = ERMS[m] * ERMS[m] + SUMSQ[m];
  LEVSEL = 4;
  NBEG = LEVBEG[LEVSEL];
  NEND = LEVBEG[LEVSEL + 1] - 1;
  for (int I = NBEG; I <= NEND; ++I) {
    WRKABS(KABS[I]);
    for (int k = 1; k <= 5; ++k) WRKABS(KABS[I]);
  }
  int IRMS[NLEV + 1] = {};
  for (int m = 1; m <= NLEV; ++m) IRMS[m] = IRMSOF(SUMSQ[m], NDIV);
  WRSUMM(IBAND, IRMS, WLAM, FWHM);
  WRCONS(IBAND, IRMS);
}

}  // namespace

int main() {
  // Round to nearest, no trapping exceptions: the IEEE defaults, stated so
  // that nothing inherited changes them.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  GUARDSTDFDS();
  // A closed pipe on standard output is a write error, not a silent end.
  signal(SIGPIPE, SIG_IGN);
  ARMINTERRUPTS();
  KABSMAIN();
  CLOSEALL();
  return 0;
}
