#pragma once
// Curves shared by the fitter's tests: sampled models, random band models,
// and single readings replaced to make faults. Made with the correctly
// rounded exp and power, so that every machine fits the same readings.

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "crmath.h"
#include "expsum.h"

namespace curves {

using expfit::crExp;
using expfit::crPow;
using expfit::NPTS;

struct Curve {
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
};

// Amounts 0.01 .. 100, evenly spaced in their logarithm.
inline Curve Sampled(const std::function<double(double)>& t) {
  Curve c;
  for (int i = 1; i <= NPTS; ++i) {
    c.UAMT[i] = 0.01 * crPow(10.0, 4.0 * (i - 1) / 59.0);
    c.TRANS[i] = t(c.UAMT[i]);
  }
  return c;
}

inline Curve TwoLines() {
  return Sampled([](double u) { return 0.5 * crExp(-0.1 * u) + 0.5 * crExp(-2.0 * u); });
}

// Random band of lines with strength S and width parameter B.
inline Curve Band(double S, double B) {
  return Sampled([=](double u) {
    double a = std::numbers::pi * B / 2.0;
    return crExp(-a * (std::sqrt(1.0 + 4.0 * S * u / (std::numbers::pi * B)) - 1.0));
  });
}

inline Curve WithT(Curve c, int i, double t) {
  c.TRANS[i] = t;
  return c;
}

inline Curve WithU(Curve c, int i, double u) {
  c.UAMT[i] = u;
  return c;
}

// A table of curves with the math error each must raise ("function kind",
// "" for none).
struct Case {
  const char* name;
  Curve curve;
  const char* error;  // expected math error, "" for none
};

inline std::vector<Case> Cases() {
  constexpr double INF = std::numeric_limits<double>::infinity();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const Curve two = TwoLines();
  return {
      {"two lines", two, ""},
      {"single exponential", Sampled([](double u) { return crExp(-0.7 * u); }), ""},
      {"band, strong lines", Band(1.0, 0.01), ""},
      {"band, weak lines", Band(0.05, 100.0), ""},
      {"band, intermediate", Band(0.3, 0.5), ""},
      {"constant 1", Sampled([](double) { return 1.0; }), ""},
      {"1 at point 30", WithT(two, 30, 1.0), ""},
      {"above 1 at starting points", WithT(WithT(WithT(two, 30, 1.05), 46, 1.2), 60, 1.01), ""},
      // Infinite error terms and NaN steps at every level.
      {"0 at point 3", WithT(two, 3, 0.0), ""},
      // The model at point 11 falls to about 1e-209: its square underflows,
      // yet the term stays infinite.
      {"0 at point 11", WithT(two, 11, 0.0), ""},
      // Level 2 drives the model at point 31 to 0: 0/0 in the error sum.
      {"0 at point 31", WithT(two, 31, 0.0), "sqrt DOMAIN"},
      {"NaN at point 31", WithT(two, 31, NaN), "sqrt DOMAIN"},
      {"amount -20 at point 5", WithU(two, 5, -20.0), ""},
      // Exponents growing during level 2 overflow the terms of that point.
      {"amount -500 at point 5", WithU(two, 5, -500.0), "exp OVERFLOW"},
      {"first amount 0", WithU(two, 1, 0.0), "exp DOMAIN"},
      // Level 1 starts at -7.5: its terms overflow at the large amounts, but
      // the first update meets the NaN factor D(1) before them.
      {"first amount infinite, 1000 at point 30",
       WithT(WithU(two, 1, INF), 30, 1000.0), "exp DOMAIN"},
      {"0 at point 30", WithT(two, 30, 0.0), "log SING"},
      {"negative at point 30", WithT(two, 30, -0.2), "log DOMAIN"},
      {"negative at point 31", WithT(two, 31, -1e-3), "sqrt DOMAIN"},
  };
}

}  // namespace curves
