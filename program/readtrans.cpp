#include "readtrans.h"

#include <span>
#include <string>

#include "connections.h"
#include "errtext.h"
#include "hints.h"
#include "linesource.h"
#include "listread.h"
#include "runstop.h"
#include "showline.h"

namespace {

constexpr const char* INNAME = "methane_trans.dat";

// The hints see the table as the fitter does.
static_assert(TABLEPAIRS == expfit::point_count);

// What the reading saw, for the traceback and the hint of a math error: the
// line where each pair starts, and decimal commas.
TABLECLUES CLUES;

}  // namespace

void READTRANS(double (&UAMT)[expfit::point_count + 1], double (&TRANS)[expfit::point_count + 1]) {
  ROUTINE frame("READTRANS");
  UNIT& u = CONNECT(UNITIN, INNAME, ROLE::INPUT);
  FDLINES src(u.fd);
  int I = 1;
  try {
    for (; I <= expfit::point_count; ++I) CLUES.NOTE(I, READPAIR(src, UAMT[I], TRANS[I]), src);
  } catch (const INPUTERR& e) {
    RUNSTOP(e.number, u.number, u.path, fault_place(e, I, INNAME), CLUES.INPUTHINT(e, I, src));
  }
}

std::string SHOWPAIR(int I, double UAMT, double TRANS) {
  return "point " + std::to_string(I) + ", line " + std::to_string(CLUES.line(I)) + " of " + INNAME +
         ": amount " + SHOWNUMBER(UAMT) + ", transmission " + SHOWNUMBER(TRANS);
}

std::string HINTFOR(const expfit::MathError& e, const double (&UAMT)[expfit::point_count + 1],
                    const double (&TRANS)[expfit::point_count + 1]) {
  using TABLE = std::span<const double, expfit::point_count>;
  return CLUES.MATHHINT(e.function(), e.level(), e.point(), TABLE(UAMT + 1, expfit::point_count),
                        TABLE(TRANS + 1, expfit::point_count));
}
