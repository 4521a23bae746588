/*
 * Fills the run's table pair by pair, with clues about each read, and stops the run at the first
 * fault. The two text functions later draw on that finished table to explain a math error.
 */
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

namespace program {

namespace {

constexpr const char* input_name = "methane_trans.dat";

// The hints see the table as the fitter does.
static_assert(reader::table_pairs == expfit::point_count);

}  // namespace

TransTable READTRANS() {
  Routine frame("READTRANS");
  Connection& u = connect(reader::input_unit, input_name, Role::input);
  reader::FdLines src(u.fd);
  TransTable table;
  int I = 1;
  try {
    for (; I <= expfit::point_count; ++I)
      table.clues.note(I, reader::read_pair(src, table.UAMT[I], table.TRANS[I]), src);
  } catch (const reader::InputFault& e) {
    run_stop(e.number, u.number, u.path, reader::fault_place(e, I, input_name), table.clues.input_hint(e, I, src));
  }
  return table;
}

std::string show_pair(const TransTable& table, int I) {
  return "point " + std::to_string(I) + ", line " + std::to_string(table.clues.line(I)) + " of " + input_name +
         ": amount " + reader::show_number(table.UAMT[I]) + ", transmission " + reader::show_number(table.TRANS[I]);
}

std::string hint_for(const TransTable& table, const expfit::MathError& e) {
  using Table = std::span<const double, expfit::point_count>;
  return table.clues.math_hint(e.function(), e.level(), e.point(), Table(table.UAMT + 1, expfit::point_count),
                               Table(table.TRANS + 1, expfit::point_count));
}

}  // namespace program
