/*
 * Checks which arguments make the checked exponential, logarithm and square root throw a
 * MathError, and what they return otherwise. One table drives the error cases through a dispatcher
 * by name; exact results are compared separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mathfn.h"

namespace {

using namespace expfit;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DENORM = std::numeric_limits<double>::denorm_min();

struct ErrCase {
  const char* fn;
  double x;
  const char* kind;  // nullptr: no error
  int number;
};

// Any name other than "exp" or "log" runs the square root, so a misspelt table entry is not caught
// here.
double Call(const std::string& fn, double x) {
  if (fn == "exp") return XEXP(x);
  if (fn == "log") return XLOG(x);
  return XSQRT(x);
}

TEST(CheckedMath, ErrorsByFunctionAndArgument) {
  // 710 lies just above ln(DBL_MAX), about 709.78, so it overflows; underflow at -1000 is no
  // error.
  const ErrCase cases[] = {
      {"exp", NaN, "DOMAIN", 6201},    {"exp", 710.0, "OVERFLOW", 6203},
      {"exp", INF, nullptr, 0},        {"exp", -INF, nullptr, 0},
      {"exp", -1000.0, nullptr, 0},    {"exp", -745.0, nullptr, 0},
      {"log", 0.0, "SING", 6202},      {"log", -0.0, "SING", 6202},
      {"log", -1.0, "DOMAIN", 6201},   {"log", -INF, "DOMAIN", 6201},
      {"log", NaN, "DOMAIN", 6201},    {"log", -DENORM, nullptr, 0},
      {"log", INF, nullptr, 0},        {"sqrt", -1.0, "DOMAIN", 6201},
      {"sqrt", -DENORM, "DOMAIN", 6201}, {"sqrt", -INF, "DOMAIN", 6201},
      {"sqrt", NaN, "DOMAIN", 6201},   {"sqrt", -0.0, nullptr, 0},
      {"sqrt", INF, nullptr, 0},
  };
  for (const auto& c : cases) {
    // std::to_string keeps six decimals, so -DENORM and -0.0 both show as -0.000000.
    SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.x) + ")");
    if (c.kind == nullptr) {
      EXPECT_NO_THROW(Call(c.fn, c.x));
      continue;
    }
    try {
      Call(c.fn, c.x);
      ADD_FAILURE() << "no math error";
    } catch (const MathError& e) {
      EXPECT_EQ(e.function(), c.fn);
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.number(), c.number);
    }
  }
}

TEST(CheckedMath, ResultsWithoutError) {
  EXPECT_EQ(XEXP(-INF), 0.0);
  EXPECT_EQ(XEXP(INF), INF);
  EXPECT_EQ(XEXP(-1000.0), 0.0);
  // NaN never equals itself, hence isnan.
  EXPECT_TRUE(std::isnan(XLOG(-DENORM)));
  // -0.0 == 0.0 holds, so only signbit shows that the sign survives.
  EXPECT_TRUE(std::signbit(XSQRT(-0.0)));
  EXPECT_EQ(XSQRT(-0.0), 0.0);
  EXPECT_EQ(XLOG(1.0), 0.0);
}

}  // namespace
