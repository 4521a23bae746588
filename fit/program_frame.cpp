// The program's frame in the library: kabsmain's fit of its 60 points at its
// five levels, as a Fit.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "expfit/expfit.h"
#include "frames.h"
#include "program_levels.h"

namespace expfit {

// Fits the levels in order through fitLevels and turns each into a Level as soon as it is refined.
// The size check comes first because P takes NPTS as its length whatever the spans hold.
Fit fitProgram(const Plan& plan, std::span<const double> amount, std::span<const double> transmission) {
  if (amount.size() != static_cast<std::size_t>(NPTS) || transmission.size() != static_cast<std::size_t>(NPTS))
    throw CurveError("the program's frame fits 60 points, got " + std::to_string(amount.size()) +
                         " amounts and " + std::to_string(transmission.size()) + " transmissions",
                     std::nullopt);
  const Points P{amount.data(), transmission.data(), NPTS};
  double k[NTERM] = {};
  double error[NLEV] = {};
  int iterations[NLEV] = {};
  std::vector<Level> levels;
  std::optional<int> chosen;
  fitLevels(fastestKernels(), P, k, error, iterations,
            [&](int m, const LevelRules& R, const Workspace& W, const Refinement& r) {
              const int NBEG = 1 << (m - 1);
              // Level m's exponents lie behind those of the levels before it: level 3 has NBEG = 4
              // and takes k[3] to k[6].
              const std::span<const double> km(k + (NBEG - 1), static_cast<std::size_t>(NBEG));
              const Quadrature& q = plan.levels[static_cast<std::size_t>(m - 1)];
              levels.emplace_back(m, std::vector<double>(km.begin(), km.end()), q.weights, q.samples,
                                  error[m - 1], maxDifference(P, R, W), iterations[m - 1], r.converged,
                                  constrainedTerms(km, amount.front(), amount.back()));
              // Returning false ends fitLevels, so a chosen level is also the last one, as Fit's
              // constructor demands. Without a tolerance withinTolerance is false each time, all
              // five levels run and chosen stays empty.
              if (!withinTolerance(plan.settings, levels.back())) return true;
              chosen = m;
              return false;
            });
  return Fit(std::move(levels), plan.settings, {}, chosen);
}

}  // namespace expfit
