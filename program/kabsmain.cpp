// kabsmain: fits exponential sums of 1, 2, 4, 8 and 16 terms to the measured
// transmission curve in "methane_trans.dat", lists the 8-term exponents in
// "tolva.d" and writes the fit error of every level to "tolva.dd" and the
// console.

#include <signal.h>

#include <cfenv>
#include <cstring>
#include <string>

#include "connections.h"
#include "expsum.h"
#include "figure.h"
#include "levels.h"
#include "readtrans.h"
#include "reports.h"
#include "runstop.h"

namespace {

using expfit::NLEV;
using expfit::NPTS;
using expfit::NTERM;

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

// Where a math error of the fit arose, for its traceback: the level, and
// the point with its line of the input and its two values.
std::string MATHWHERE(const expfit::MathError& e) {
  if (e.level() == 0) return {};
  std::string s = expfit::LEVELNAME(e.level());
  if (e.point() > 0) s += ", " + SHOWPAIR(e.point(), UAMT[e.point()], TRANS[e.point()]);
  return s;
}

void KABSMAIN() {
  ROUTINE frame("KABSMAIN");
  NDIV = 30;
  READTRANS(UAMT, TRANS);
  OPENREP();
  WRHEAD();
  {
    ROUTINE fit("EXPSUM");
    try {
      expfit::EXPSUM(UAMT, TRANS, KABS, ERMS);
    } catch (const expfit::MathError& e) {
      MATHSTOP(e, MATHWHERE(e), HINTFOR(e, UAMT, TRANS));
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
  for (int m = 1; m <= NLEV; ++m) IRMS[m] = expfit::IRMSOF(SUMSQ[m], NDIV);
  WRSUMM(IBAND, IRMS, WLAM, FWHM);
  WRCONS(IBAND, IRMS);
}

constexpr const char* USAGE =
    "Usage: kabsmain [--help | --version]\n"
    "\n"
    "Fits exponential sums of 1, 2, 4, 8 and 16 terms to the transmission curve\n"
    "in methane_trans.dat (60 lines of absorber amount and transmission) in the\n"
    "working directory. Writes the 8-term exponents to tolva.d, the fit errors of\n"
    "all levels (in units of 1E-4) to tolva.dd, and the error line to standard\n"
    "output. Takes no other arguments and no settings.\n";

// --help and --version answer on standard output without touching any file;
// every other argument is ignored.
bool ANSWERED(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const char* text = nullptr;
    if (std::strcmp(argv[k], "--help") == 0) text = USAGE;
    if (std::strcmp(argv[k], "--version") == 0) text = "kabsmain " KABS_VERSION "\n";
    if (text != nullptr) {
      WRITEALL(1, text, std::strlen(text));
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (ANSWERED(argc, argv)) return 0;
  // Round to nearest, no trapping exceptions: the IEEE defaults, stated so
  // that nothing inherited changes them.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  GUARDSTDFDS();
  // A closed pipe on standard output, and a write past a file-size limit,
  // are write errors (38), not a silent end by a signal.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  ARMINTERRUPTS();
  KABSMAIN();
  CLOSEALL();
  return 0;
}
