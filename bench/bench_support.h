#pragma once
// What the benchmarks share: the curves, and the exponentials one fit asks
// its column kernel for.

#include <cstdint>
#include <fstream>
#include <vector>

#include "curves.h"
#include "expsum.h"
#include "kernels.h"

namespace bench {

using curves::Curve;

// 0.5*exp(-0.1u) + 0.5*exp(-2u): levels 3 to 5 run all 100 iterations.
inline const Curve& TwoLines() {
  static const Curve c = curves::TwoLines();
  return c;
}

// The bundled example, a methane band.
inline const Curve& Example() {
  static const Curve c = [] {
    Curve e;
    std::ifstream in(EXAMPLES_DIR "/methane_trans.dat");
    for (int i = 1; i <= expfit::NPTS; ++i) in >> e.UAMT[i] >> e.TRANS[i];
    return e;
  }();
  return c;
}

// The columns of arguments that one fit of c hands to its exp kernel, in
// order, 60 to a column; and the fit's numbers of updates and of level
// errors.
struct FitExps {
  std::vector<double> args;
  long long updates = 0;
  long long errors = 0;
};

FitExps RecordFitExps(const Curve& c);

}  // namespace bench
