#pragma once
// Curves shared by the fitter's tests: sampled models, random band models,
// and single readings replaced to make faults. Made with the correctly
// rounded exp, so that every machine fits the same readings.

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "crmath.h"
#include "expsum.h"

namespace curves {

using crmath::cr_exp;
using expfit::NPTS;

// Amounts 0.01 .. 100, evenly spaced in their logarithm: 0.01 times
// 10^(4.0*(i-1)/59.0) correctly rounded, i = 1..60.
inline constexpr double AMOUNTS[NPTS] = {
    0x1.47ae147ae147bp-7, 0x1.7f0ac91cc014ep-7, 0x1.bfc1fedc07149p-7,
    0x1.05b42202ca033p-6, 0x1.31eb404e98ed1p-6, 0x1.659ac151714c0p-6,
    0x1.a205bee7e50eap-6, 0x1.e8a5e996c23fbp-6, 0x1.1d9a60cb21e99p-5,
    0x1.4ddb2f622a698p-5, 0x1.864305718ce87p-5, 0x1.c8327e75f51e8p-5,
    0x1.0aa2e4639577ap-4, 0x1.37af5b207dc55p-4, 0x1.6c5840207b1d2p-4,
    0x1.a9e6c442e5970p-4, 0x1.f1dbb67521e7bp-4, 0x1.22fc749f1af63p-3,
    0x1.5426175b19b4ap-3, 0x1.8d9e17c9ef140p-3, 0x1.d0cbb6ca6cc03p-3,
    0x1.0fa973c515576p-2, 0x1.3d8f485f9aa26p-2, 0x1.733644b58c91cp-2,
    0x1.b1edce0b7f617p-2, 0x1.fb3df410d35ecp-2, 0x1.287881e13398ap-1,
    0x1.5a8f5c3115b6cp-1, 0x1.951ca83ca783cp-1, 0x1.d98e6c564ea36p-1,
    0x1.14c842fef051cp+0, 0x1.438b8e4ab6101p+0, 0x1.7a356bfdc079ap+0,
    0x1.ba1b93b21ee85p+0, 0x1.0266bc6c27d24p+1, 0x1.2e0f05e5eafc5p+1,
    0x1.6117906559837p+1, 0x1.9cbf620b84f81p+1, 0x1.e27b674a90b5bp+1,
    0x1.19ffc712eeceap+2, 0x1.49a4b5a857712p+2, 0x1.815655db62e43p+2,
    0x1.c270d01c4fbbep+2, 0x1.07458fa25ce2ap+3, 0x1.33c0805e7ccdep+3,
    0x1.67bf493c08892p+3, 0x1.a486f3b2ad7cdp+3, 0x1.eb93739e1cd09p+3,
    0x1.1f5077376cb33p+4, 0x1.4fdb49d2fc824p+4, 0x1.8899a53436b11p+4,
    0x1.caee41b56b572p+4, 0x1.0c3be2f6afa33p+5, 0x1.398d7364472c1p+5,
    0x1.6e871ec981828p+5, 0x1.ac740ef8319e9p+5, 0x1.f4d7612005933p+5,
    0x1.24bacce1fd8bap+6, 0x1.562fd8c589c2ap+6, 0x1.9000000000000p+6,
};

struct Curve {
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
};

inline Curve Sampled(const std::function<double(double)>& t) {
  Curve c;
  for (int i = 1; i <= NPTS; ++i) {
    c.UAMT[i] = AMOUNTS[i - 1];
    c.TRANS[i] = t(c.UAMT[i]);
  }
  return c;
}

inline Curve TwoLines() {
  return Sampled([](double u) { return 0.5 * cr_exp(-0.1 * u) + 0.5 * cr_exp(-2.0 * u); });
}

// Random band of lines with strength S and width parameter B.
inline Curve Band(double S, double B) {
  return Sampled([=](double u) {
    double a = std::numbers::pi * B / 2.0;
    return cr_exp(-a * (std::sqrt(1.0 + 4.0 * S * u / (std::numbers::pi * B)) - 1.0));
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
      {"single exponential", Sampled([](double u) { return cr_exp(-0.7 * u); }), ""},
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
