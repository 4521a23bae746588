// The correctly rounded exponential and logarithm without an oracle: the
// published hardest cases bit for bit, the fast path against the accurate
// phase, the column kernels of each instruction set this CPU runs against
// the scalar path, and the special arguments. test_crmath_mpfr.cpp compares
// against MPFR where it is installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crmath.h"
#include "crmath_test.h"
#include "exp_hard_cases.h"
#include "exp_phases.h"

namespace {

using namespace crmath;
using namespace crmath_test;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DENORM = std::numeric_limits<double>::denorm_min();

struct Line {
  double x;
  double y;
};

// The argument and result of every line of a table of
// tests/data/hardcases/ (see its README).
std::vector<Line> HardCases(const char* name) {
  std::ifstream in(std::string(HARDCASES_DIR "/") + name);
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string x, y;
    fields >> x >> y;
    lines.push_back({std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr)});
  }
  return lines;
}

TEST(HardCases, ExpEveryLineOnEveryPath) {
  const std::vector<Line> lines = HardCases("exp.txt");
  ASSERT_GT(lines.size(), 5000u);
  std::vector<double> x;
  long bad = 0;
  for (const Line& c : lines) {
    x.push_back(c.x);
    if (!SameBits(cr_exp(c.x), c.y) && ++bad <= 10)
      ADD_FAILURE() << "cr_exp(" << Hex(c.x) << ") = " << Hex(cr_exp(c.x)) << ", not " << Hex(c.y);
    if (c.x >= -746.0 && c.x <= 709.79 && !SameBits(accurate_exp(c.x), c.y) && ++bad <= 10)
      ADD_FAILURE() << "accurate_exp(" << Hex(c.x) << ") = " << Hex(accurate_exp(c.x)) << ", not "
                    << Hex(c.y);
  }
  // The columns: 0 - (-1)*x is x.
  std::vector<double> y(x.size());
  for (Isa isa : SupportedIsas()) {
    double e0;
    exp_column(isa)(x.data(), static_cast<int>(x.size()), 0.0, -1.0, 1.0, y.data(), e0);
    for (std::size_t p = 0; p < x.size(); ++p)
      if (!SameBits(y[p], lines[p].y) && ++bad <= 10)
        ADD_FAILURE() << Name(isa) << ": exp(" << Hex(x[p]) << ") = " << Hex(y[p]);
  }
  EXPECT_EQ(bad, 0) << "of " << lines.size() << " lines";
}

TEST(HardCases, LogEveryLine) {
  const std::vector<Line> lines = HardCases("log.txt");
  ASSERT_GT(lines.size(), 16000u);
  long bad = 0;
  for (const Line& c : lines)
    if (!SameBits(cr_log(c.x), c.y) && ++bad <= 10)
      ADD_FAILURE() << "cr_log(" << Hex(c.x) << ") = " << Hex(cr_log(c.x)) << ", not " << Hex(c.y);
  EXPECT_EQ(bad, 0) << "of " << lines.size() << " lines";
}

// Wherever the fast path decides, it gives the accurate phase's result: 10^7
// seeded random arguments over the ranges that matter.
TEST(CrExp, FastPathAgreesWithTheAccuratePhase) {
  constexpr long total = 10000000;
  const long bad = CountOnThreads(8, [](unsigned t, unsigned threads) {
    std::mt19937_64 rng(20261222 + t);
    long n = 0;
    for (long k = t; k < total; k += threads) {
      const double r = RandomArgument(rng, k);
      if (std::isnan(r)) continue;
      const double x = std::clamp(r, -746.0, 709.79);
      if (!SameBits(cr_exp(x), accurate_exp(x))) ++n;
    }
    return n;
  });
  EXPECT_EQ(bad, 0) << "of " << total << " arguments";
}

TEST(CrExp, SpecialArguments) {
  EXPECT_TRUE(SameBits(cr_exp(-INF), 0.0));
  EXPECT_TRUE(SameBits(cr_exp(-746.0), 0.0));
  EXPECT_TRUE(SameBits(cr_exp(-1e300), 0.0));
  EXPECT_EQ(cr_exp(INF), INF);
  EXPECT_EQ(cr_exp(709.79), INF);
  EXPECT_EQ(cr_exp(1e300), INF);
  EXPECT_EQ(cr_exp(709.782712893384), 0x1.fffffffffff2ap+1023);
  EXPECT_EQ(cr_exp(std::nextafter(709.782712893384, INF)), INF);
  EXPECT_EQ(cr_exp(0.0), 1.0);
  EXPECT_EQ(cr_exp(-0.0), 1.0);
  EXPECT_EQ(cr_exp(DENORM), 1.0);
  EXPECT_EQ(cr_exp(-745.1332191019411), DENORM);
  EXPECT_TRUE(std::isnan(cr_exp(NaN)));
  // The accurate phase alone at its ends.
  EXPECT_TRUE(SameBits(accurate_exp(-746.0), 0.0));
  EXPECT_EQ(accurate_exp(0.0), 1.0);
  EXPECT_EQ(accurate_exp(709.782712893384), 0x1.fffffffffff2ap+1023);
  EXPECT_EQ(accurate_exp(std::nextafter(709.782712893384, INF)), INF);
}

TEST(CrLog, SpecialArguments) {
  // The IEEE default results of C's log.
  EXPECT_EQ(cr_log(0.0), -INF);
  EXPECT_EQ(cr_log(-0.0), -INF);
  EXPECT_EQ(cr_log(INF), INF);
  EXPECT_TRUE(std::isnan(cr_log(-1.0)));
  EXPECT_TRUE(std::isnan(cr_log(-DENORM)));
  EXPECT_TRUE(std::isnan(cr_log(-INF)));
  EXPECT_TRUE(std::isnan(cr_log(NaN)));
  EXPECT_TRUE(SameBits(cr_log(1.0), 0.0));
  // Next to 1, where the result is its first terms: log(1 + 2^-52) = 2^-52 -
  // 2^-105 + ..., log(1 - 2^-53) = -2^-53 - 2^-107 - ...; log 2^k = k ln2
  // rounded.
  EXPECT_EQ(cr_log(1.0 + 0x1p-52), 0x1.fffffffffffffp-53);
  EXPECT_EQ(cr_log(1.0 - 0x1p-53), -0x1p-53);
  EXPECT_EQ(cr_log(2.0), 0x1.62e42fefa39efp-1);
  EXPECT_EQ(cr_log(DENORM), -0x1.74385446d71c3p+9);
  EXPECT_EQ(cr_log(std::numeric_limits<double>::max()), 0x1.62e42fefa39efp+9);
}

// Columns that mix every kind of lane: the fast path, undecided, below the
// exact skip, subnormal and near-overflow results, overflow, infinities and
// NaN, with arguments c - k*u built in the kernel and weighted. Each kernel
// gives the scalar path's bits in every lane, in place too, and reports a
// failure exactly where checked_exp does.
TEST(ExpColumn, SameAsScalarPathInEveryLane) {
  std::vector<double> pool = {-0.5,   -3.25, -1e6,   -745.3, -720.0, 708.5, 709.9, 1e300,
                              INF,    -INF,  0.0,    -0.0,   1e-300, 85.0,  -29.0, -2.0};
  for (const ExpHardCase& c : EXP_HARD_CASES) pool.push_back(c.x);
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 64);
    std::vector<double> u(n);
    for (double& v : u) v = pool[rng() % pool.size()];
    if (round % 3 == 0) u[rng() % n] = NaN;
    // c - k*u: u itself, a scaled and shifted column, or one of -(k*u).
    const double c = round % 3 == 1 ? 0.25 : 0.0;
    const double k = round % 2 ? -1.0 : 0.5;
    const double w = round % 4 ? 1.0 : 0.0625;
    std::vector<double> want(n);
    bool failing = false;
    for (int p = 0; p < n; ++p) {
      double e;
      failing = checked_exp(c - k * u[p], e) || failing;
      want[p] = e * w;
    }
    double e0want;
    checked_exp(c - k * u[0], e0want);
    for (Isa isa : SupportedIsas()) {
      SCOPED_TRACE(Name(isa));
      std::vector<double> y(n);
      double e0 = 0.0;
      EXPECT_EQ(exp_column(isa)(u.data(), n, c, k, w, y.data(), e0), failing);
      EXPECT_TRUE(SameBits(e0, e0want));
      std::vector<double> z = u;
      EXPECT_EQ(exp_column(isa)(z.data(), n, c, k, w, z.data(), e0), failing);
      for (int p = 0; p < n; ++p) {
        EXPECT_TRUE(SameBits(y[p], want[p])) << Hex(u[p]);
        EXPECT_TRUE(SameBits(z[p], want[p])) << Hex(u[p]);
      }
    }
  }
}

}  // namespace
