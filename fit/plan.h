#pragma once
// Settings checked and resolved once, for one fit or a whole batch. Private
// to the fitter.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "expfit/expfit.h"

namespace expfit {

struct Plan {
  Settings settings;
  // Per level: its samples and weights (the program's tables in its frame).
  std::vector<Quadrature> levels;
  int largest_terms = 0;
  // The general frame: the Gauss-Legendre quadratures of 2, 4, ... terms,
  // up to half the first level's, whose levels the fit refines in turn as a
  // chain of starts for the first level (it has no level before it).
  std::vector<Quadrature> first_level_chain;
};

// Throws std::invalid_argument for a bad setting.
Plan makePlan(const Settings& settings);

// "level m + 1", the level at place m from 0, as messages name it.
std::string levelName(std::size_t m);

// Checks the settings, as makePlan does; with plan, also resolves them into
// it.
void checkSettings(const Settings& settings, Plan* plan = nullptr);

// Fits one curve by a plan, with the caller's options (nullptr: none);
// throws CurveError or MathError.
Fit fitByPlan(const Plan& plan, std::span<const double> amount, std::span<const double> transmission,
              const CurveOptions* options = nullptr);

}  // namespace expfit
