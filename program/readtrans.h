#pragma once
// The input step: the transmission table from "methane_trans.dat".

#include <string>

#include "expfit/expfit.h"
#include "hints.h"

namespace program {

// The transmission table of a run, indexed from 1 as the method's tables
// (entry 0 unused), with what the reading saw of it: the line where each
// pair starts, and decimal commas, for the traceback and the hint of a math
// error.
struct TransTable {
  double UAMT[expfit::point_count + 1] = {};
  double TRANS[expfit::point_count + 1] = {};
  reader::TableClues clues;
};

// Connects "methane_trans.dat" as unit 17 and reads its 60 pairs of
// absorber amount and transmission, one pair per read, each read starting
// on a new line. Every failure stops the run.
TransTable READTRANS();

// Pair I (1..60) of the table as the traceback of a math error shows it:
// "point I, line L of methane_trans.dat: amount A, transmission T", with L
// the line where READTRANS found the pair and A and T its values in the
// shortest form that reads back as the same double.
std::string show_pair(const TransTable& table, int I);

// The hint after math error `e` of the fit of the table (see
// TableClues::math_hint); empty when there is none.
std::string hint_for(const TransTable& table, const expfit::MathError& e);

}  // namespace program
