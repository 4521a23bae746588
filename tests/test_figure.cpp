#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "figure.h"

namespace {

using namespace expfit;

// The figure of an error E is E / sqrt(30) * 10000; feed SUMSQ so that the
// product x lands exactly where the rounding rule is tested.
double SumsqFor(double x) {
  double r = x / 10000.0;
  return r * r * 30.0;
}

TEST(SummaryFigure, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(IRMSOF(0.0, 30), 0);
  EXPECT_EQ(IRMSOF(SumsqFor(12.5), 30), 13);
  EXPECT_EQ(IRMSOF(SumsqFor(12.49), 30), 12);
  // One error of 0.1 over sqrt(30): 182.57...
  EXPECT_EQ(IRMSOF(0.01, 30), 183);
}

TEST(SummaryFigure, LargestDoubleBelowOneHalfRoundsUp) {
  // x + 0.5 rounds to 1.0 before the truncation. Found by search: the SUMSQ
  // whose figure x is exactly the double just below one half.
  const double target = std::nextafter(0.5, 0.0);
  double s = SumsqFor(target);
  while (std::sqrt(s / 30.0) * 10000.0 > target) s = std::nextafter(s, 0.0);
  while (std::sqrt(s / 30.0) * 10000.0 < target) s = std::nextafter(s, 1.0);
  ASSERT_EQ(std::sqrt(s / 30.0) * 10000.0, target);
  EXPECT_EQ(IRMSOF(s, 30), 1);
}

TEST(SummaryFigure, OutOfRangeIsTheIndefiniteInteger) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(IRMSOF(inf, 30), INT32_MIN);
  EXPECT_EQ(IRMSOF(SumsqFor(2147483648.0), 30), INT32_MIN);
  EXPECT_EQ(IRMSOF(SumsqFor(2147483000.0), 30), 2147483000);
}

}  // namespace
