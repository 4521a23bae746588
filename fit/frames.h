#pragma once
// The fits of the two frames and what their results share. Private to the
// fitter.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "expfit/expfit.h"
#include "plan.h"

namespace expfit {

// The program's frame (program_frame.cpp): exactly 60 points, as kabsmain
// fits them.
Fit fitProgram(const Plan& plan, std::span<const double> amount, std::span<const double> transmission);

// The general frame (general_frame.cpp).
Fit fitGeneral(const Plan& plan, std::span<const double> amount, std::span<const double> transmission,
               const CurveOptions& options);

// Per term: whether its exponential changes by at least constrained_change
// between the smallest and the largest amount u0 < u1.
std::vector<bool> constrainedTerms(std::span<const double> k, double u0, double u1);

// Whether the level is within the settings' tolerance by their measure.
bool withinTolerance(const Settings& s, const Level& L);

}  // namespace expfit
