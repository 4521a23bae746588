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

constexpr const char* input_name = "methane_trans.dat";

// The hints see the table as the fitter does.
static_assert(table_pairs == expfit::point_count);

// What the reading saw, for the traceback and the hint of a math error: the
// line where each pair starts, and decimal commas.
TableClues clues;

}  // namespace

void READTRANS(double (&UAMT)[expfit::point_count + 1], double (&TRANS)[expfit::point_count + 1]) {
  Routine frame("READTRANS");
  Connection& u = connect(input_unit, input_name, Role::input);
  FdLines src(u.fd);
  int I = 1;
  try {
    for (; I <= expfit::point_count; ++I) clues.note(I, read_pair(src, UAMT[I], TRANS[I]), src);
  } catch (const InputFault& e) {
    run_stop(e.number, u.number, u.path, fault_place(e, I, input_name), clues.input_hint(e, I, src));
  }
}

std::string show_pair(int I, double UAMT, double TRANS) {
  return "point " + std::to_string(I) + ", line " + std::to_string(clues.line(I)) + " of " + input_name +
         ": amount " + show_number(UAMT) + ", transmission " + show_number(TRANS);
}

std::string hint_for(const expfit::MathError& e, const double (&UAMT)[expfit::point_count + 1],
                    const double (&TRANS)[expfit::point_count + 1]) {
  using Table = std::span<const double, expfit::point_count>;
  return clues.math_hint(e.function(), e.level(), e.point(), Table(UAMT + 1, expfit::point_count),
                        Table(TRANS + 1, expfit::point_count));
}
