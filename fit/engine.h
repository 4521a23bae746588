#pragma once
// The refinement of one term level, for any number of points and terms:
// the one implementation of the method, which both frames parameterise.
// Private to the fitter.
//
// Arrays here are indexed from 0: point i of the curve, term j of the level.

#include <vector>

#include "kernels.h"
#include "method.h"

namespace expfit {

// The points a level is fitted to: amounts ascending, transmissions beside
// them.
struct Points {
  const double* u;
  const double* t;
  int n;
  // The number by which a math error names point i: number[i], or i + 1
  // where number is null.
  const int* number = nullptr;

  int numberOf(int i) const { return number != nullptr ? number[i] : i + 1; }
};

// One level and the frame's bounds for it.
struct LevelRules {
  int number;              // the level as math errors name it
  int terms;
  const double* weights;   // the terms' weights
  double kmax;             // upper bound of the strongest exponent
  double zero_below;       // an exponent below this is set to 0
  int first_tested = first_tested_iteration;  // the stall test's first iteration
  // An error that does not fall at all ends the level too, 0 after 0 among
  // them; without it a level that fits exactly runs to the cap.
  bool stalls_when_equal = false;
};

// The space a refinement works in, kept from level to level so that a fit
// allocates it once.
struct Workspace {
  std::vector<double> T;      // the kept terms, one row of n points per term
  std::vector<double> first;  // per term: its unweighted exponential at point 0
  std::vector<double> E;      // the factors of an update
  std::vector<double> model;  // the level's model at the points
  std::vector<double> Q;      // the level error's terms
};

// How a refinement ended.
struct Refinement {
  bool converged;  // the error stalled before the iteration cap
};

// Refines the exponents k[0 .. terms-1] of the level from the values they
// hold, in place. The error and the iteration count are written as they
// change, so that after a MathError they show how far the level came.
// The exponents stay ascending, the first at least 0.
Refinement refine(const Kernels& K, const Points& P, const LevelRules& R, Workspace& W, double* k,
                  double& error, int& iterations);

// The largest |model - transmission| over the points, the model of the
// exponents k as refine() leaves them in W (its terms added from the
// weakest).
double maxDifference(const Points& P, const LevelRules& R, const Workspace& W);

}  // namespace expfit
