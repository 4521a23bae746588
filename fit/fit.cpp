// The one entry of a fit: a curve sent to its frame by the plan of its
// settings.

#include <stdexcept>

#include "expfit/expfit.h"
#include "frames.h"
#include "plan.h"

namespace expfit {

// Both fit overloads end here, the one without options passing null; a plan made once can serve
// several curves, as it is only read.
Fit fitByPlan(const Plan& plan, std::span<const double> amount, std::span<const double> transmission,
              const CurveOptions* options) {
  // fitGeneral takes its options by reference, so null needs a default object to stand in.
  static const CurveOptions none;
  if (plan.settings.frame == Frame::program) {
    // Options with nothing set pass; any others are refused, because fitProgram has no parameter
    // to carry them.
    if (options != nullptr && !options->empty())
      throw std::invalid_argument("expfit: the program's frame takes no start, bounds or point weights");
    return fitProgram(plan, amount, transmission);
  }
  return fitGeneral(plan, amount, transmission, options != nullptr ? *options : none);
}

Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings) {
  return fitByPlan(makePlan(settings), amount, transmission, nullptr);
}

Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings,
        const CurveOptions& options) {
  return fitByPlan(makePlan(settings), amount, transmission, &options);
}

}  // namespace expfit
