// kabsmain: fits exponential sums of 1, 2, 4, 8 and 16 terms to the measured
// transmission curve in "methane_trans.dat", lists the 8-term exponents in
// "tolva.d" and writes the fit error of every level to "tolva.dd" and the
// console.

#include <signal.h>

#include <cfenv>
#include <cstring>
#include <string>

#include <optional>
#include <span>

#include "connections.h"
#include "expfit/expfit.h"
#include "readtrans.h"
#include "reports.h"
#include "runstop.h"

namespace program {
namespace {

constexpr int NPTS = expfit::point_count;
constexpr int NLEV = expfit::level_count;

// The run's data: static storage, zero at the start of the run.
int level_selected;
int IBAND;
double WLAM;
double FWHM;

// Level m as the traceback names it: "level 1 (1 term)", "level 4 (8 terms)".
std::string level_name(int m) {
  const int terms = 1 << (m - 1);
  return "level " + std::to_string(m) + " (" + std::to_string(terms) + (terms == 1 ? " term)" : " terms)");
}

// Where a math error of the fit arose, for its traceback: the level, and
// the point with its line of the input and its two values.
std::string math_where(const TransTable& table, const expfit::MathError& e) {
  if (e.level() == 0) return {};
  std::string s = level_name(e.level());
  if (e.point() > 0) s += ", " + show_pair(table, e.point());
  return s;
}

void KABSMAIN() {
  Routine frame("KABSMAIN");
  const TransTable table = READTRANS();
  OPENREP();
  WRHEAD();
  std::optional<expfit::Fit> fit;
  {
    Routine routine("EXPSUM");
    try {
      fit.emplace(expfit::fit(std::span<const double>(table.UAMT + 1, NPTS),
                              std::span<const double>(table.TRANS + 1, NPTS),
                              expfit::Settings::program()));
    } catch (const expfit::MathError& e) {
      math_stop(e, math_where(table, e), hint_for(table, e));
    }
  }
  level_selected = 4;
  for (double k : fit->level(level_selected).exponents()) {
    WRKABS(k);
    for (int copy = 1; copy <= 5; ++copy) WRKABS(k);
  }
  // The figures as the library computes them, from index 1 as the reports
  // read them.
  int IRMS[NLEV + 1] = {};
  const std::vector<std::int32_t> figures = fit->figures();
  for (int m = 1; m <= NLEV; ++m) IRMS[m] = figures[static_cast<std::size_t>(m - 1)];
  WRSUMM(IBAND, IRMS, WLAM, FWHM);
  WRCONS(IBAND, IRMS);
}

constexpr const char* usage =
    "Usage: kabsmain [--help | --version]\n"
    "\n"
    "Fits exponential sums of 1, 2, 4, 8 and 16 terms to the transmission curve\n"
    "in methane_trans.dat (60 lines of absorber amount and transmission) in the\n"
    "working directory. Writes the 8-term exponents to tolva.d, the fit errors of\n"
    "all levels (in units of 1E-4) to tolva.dd, and the error line to standard\n"
    "output. Takes no other arguments and no settings.\n";

// --help and --version answer on standard output without touching any file;
// every other argument is ignored.
bool answered(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const char* text = nullptr;
    if (std::strcmp(argv[k], "--help") == 0) text = usage;
    if (std::strcmp(argv[k], "--version") == 0) text = "kabsmain " KABS_VERSION "\n";
    if (text != nullptr) {
      write_all(1, text, std::strlen(text));
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace program

int main(int argc, char** argv) {
  if (program::answered(argc, argv)) return 0;
  // Round to nearest, no trapping exceptions: the IEEE defaults, stated so
  // that nothing inherited changes them.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  program::guard_std_fds();
  // A closed pipe on standard output, and a write past a file-size limit,
  // are write errors (38), not a silent end by a signal.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  program::arm_interrupts();
  program::KABSMAIN();
  program::close_all();
  return 0;
}
