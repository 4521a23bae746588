#pragma once
// The input step: the transmission table from "methane_trans.dat".

#include <string>

#include "expfit/expfit.h"

// Connects "methane_trans.dat" as unit 17 and reads the 60 pairs of absorber
// amount and transmission into UAMT[1..60] and TRANS[1..60], one pair per
// read, each read starting on a new line. Every failure stops the run.
void READTRANS(double (&UAMT)[expfit::point_count + 1], double (&TRANS)[expfit::point_count + 1]);

// Pair I (1..60) as the traceback of a math error shows it: "point I, line L
// of methane_trans.dat: amount A, transmission T", with L the line where
// READTRANS found the pair and A and T its values in the shortest form that
// reads back as the same double.
std::string show_pair(int I, double UAMT, double TRANS);

// The hint after math error `e` of the fit of the table READTRANS read (see
// TableClues::math_hint); empty when there is none.
std::string hint_for(const expfit::MathError& e, const double (&UAMT)[expfit::point_count + 1],
                    const double (&TRANS)[expfit::point_count + 1]);
