#pragma once
// What the fits and the batches share.

#include "expfit/expfit.h"

namespace expfit_python {

// A summary figure as a float: NaN where the level has none, so that no
// sentinel reaches Python.
double figure_value(const expfit::Level& level);

}  // namespace expfit_python
