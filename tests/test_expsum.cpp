#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "curves.h"
#include "expsum.h"
#include "kernels.h"
#include "levels.h"
#include "reference_expsum.h"
#include "weights.h"

namespace {

using expfit::NLEV;
using expfit::NTERM;
using expfit::MathError;
using expfit::EXPSUM;
using expfit::KSTART;
using expfit::STARTPT;
using expfit::WGT;
using namespace curves;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// What one fit gave: its results as far as written, and its math error.
struct Outcome {
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1];
  int ITERATIONS[NLEV + 1] = {};
  std::string error;  // "function kind", empty without error
  Outcome() {
    for (double& e : ERMS) e = -1.0;
  }
};

Outcome Fit(const Curve& c, bool reference) {
  Outcome o;
  try {
    if (reference)
      REFEXPSUM(c.UAMT, c.TRANS, o.KABS, o.ERMS, &o.ITERATIONS);
    else
      EXPSUM(c.UAMT, c.TRANS, o.KABS, o.ERMS);
  } catch (const MathError& e) {
    o.error = e.function() + " " + e.kind();
  }
  return o;
}

// The fit with the given kernels; the error with its level and point.
Outcome FitWith(const Curve& c, const expfit::Kernels& K) {
  Outcome o;
  try {
    EXPSUM(K, c.UAMT, c.TRANS, o.KABS, o.ERMS, &o.ITERATIONS);
  } catch (const MathError& e) {
    o.error = e.what();
  }
  return o;
}

TEST(ExpSum, SameBitsAndErrorsAsFromScratchFit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome got = Fit(c.curve, false);
    const Outcome ref = Fit(c.curve, true);
    EXPECT_EQ(ref.error, c.error);
    EXPECT_EQ(got.error, ref.error);
    if (ref.error.empty())
      for (int m = 1; m <= NLEV; ++m) {
        EXPECT_GE(ref.ITERATIONS[m], 10) << m;
        EXPECT_LE(ref.ITERATIONS[m], 100) << m;
      }
    // Also the exponents and errors written before a math error.
    for (int j = 0; j <= NTERM; ++j)
      EXPECT_TRUE(SameBits(got.KABS[j], ref.KABS[j])) << "KABS " << j << ": " << got.KABS[j]
                                                      << " vs " << ref.KABS[j];
    for (int m = 1; m <= NLEV; ++m)
      EXPECT_TRUE(SameBits(got.ERMS[m], ref.ERMS[m])) << "ERMS " << m << ": " << got.ERMS[m]
                                                      << " vs " << ref.ERMS[m];
  }
}

// The vector paths off and on: the kernels of every instruction set that
// this CPU runs give the bits of the scalar kernels, and the same errors at
// the same level and point.
TEST(ExpSum, SameBitsWithTheKernelsOfEveryInstructionSet) {
  using expfit::Isa;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome scalar = FitWith(c.curve, expfit::kernelsOf(Isa::scalar));
    for (Isa isa : {Isa::sse2, Isa::avx2, Isa::avx2fma}) {
      if (!expfit::supported(isa)) continue;
      SCOPED_TRACE(isa == Isa::sse2 ? "sse2" : isa == Isa::avx2 ? "avx2" : "avx2fma");
      const Outcome got = FitWith(c.curve, expfit::kernelsOf(isa));
      EXPECT_EQ(got.error, scalar.error);
      for (int j = 0; j <= NTERM; ++j) EXPECT_TRUE(SameBits(got.KABS[j], scalar.KABS[j])) << j;
      for (int m = 1; m <= NLEV; ++m) {
        EXPECT_TRUE(SameBits(got.ERMS[m], scalar.ERMS[m])) << m;
        EXPECT_EQ(got.ITERATIONS[m], scalar.ITERATIONS[m]) << m;
      }
    }
  }
}

TEST(ExpSum, LeavesItsInputsAndWritesAllResults) {
  const Curve c = Band(0.3, 0.5);
  const Curve before = c;
  double KABS[NTERM + 1];
  double ERMS[NLEV + 1];
  for (double& k : KABS) k = NaN;
  for (double& e : ERMS) e = NaN;
  KABS[0] = 0.0;
  EXPSUM(c.UAMT, c.TRANS, KABS, ERMS);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
  EXPECT_TRUE(SameBits(KABS[0], 0.0));
  for (int j = 1; j <= NTERM; ++j) EXPECT_FALSE(std::isnan(KABS[j])) << j;
  for (int m = 1; m <= NLEV; ++m) EXPECT_FALSE(std::isnan(ERMS[m])) << m;
}

TEST(ExpSum, TwoLinesFigures) {
  const Curve c = TwoLines();
  double K[NTERM + 1] = {};
  EXPECT_NEAR(KSTART(c.UAMT, c.TRANS, 1, K), 0.6774, 5e-5);
  KSTART(c.UAMT, c.TRANS, 2, K);
  EXPECT_NEAR(K[2], 0.1617, 5e-5);
  EXPECT_NEAR(K[3], 1.0157, 5e-5);

  const Outcome o = Fit(c, true);
  ASSERT_EQ(o.error, "");
  // Level 1 stops at the first test; level 2 finds the two lines.
  EXPECT_EQ(o.ITERATIONS[1], 10);
  EXPECT_NEAR(o.KABS[1], 0.3312, 5e-5);
  EXPECT_NEAR(o.ERMS[1], 0.1750, 5e-5);
  EXPECT_LT(o.ITERATIONS[2], 100);
  EXPECT_NEAR(o.KABS[2], 0.1, 1e-12);
  EXPECT_NEAR(o.KABS[3], 2.0, 1e-12);
  EXPECT_LT(o.ERMS[2], 1e-14);
  // The larger levels never stop by the test on this curve.
  EXPECT_EQ(o.ITERATIONS[3], 100);
  EXPECT_EQ(o.ITERATIONS[4], 100);
  EXPECT_EQ(o.ITERATIONS[5], 100);
}

TEST(ExpSum, ConstantCurveRunsAllIterations) {
  // Error exactly 0 from the start: 0.999 * 0 < 0 never holds.
  const Outcome o = Fit(Sampled([](double) { return 1.0; }), true);
  ASSERT_EQ(o.error, "");
  for (int m = 1; m <= NLEV; ++m) {
    EXPECT_EQ(o.ITERATIONS[m], 100) << m;
    EXPECT_EQ(o.ERMS[m], 0.0) << m;
  }
  for (int j = 1; j <= NTERM; ++j) EXPECT_EQ(o.KABS[j], 0.0) << j;
}

TEST(ExpSum, OneAtPoint30KeepsLevel1AtZero) {
  const Curve c = WithT(TwoLines(), 30, 1.0);
  const Outcome o = Fit(c, false);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.KABS[1], 0.0);
  double S = 0.0;
  for (int i = 1; i <= NPTS; ++i) S = (1.0 - c.TRANS[i]) * (1.0 - c.TRANS[i]) / c.TRANS[i] + S;
  EXPECT_EQ(o.ERMS[1], std::sqrt(S / 60.0));
}

TEST(ExpSum, ZeroTransmissionOffTheStartingPoints) {
  const Outcome o = Fit(WithT(TwoLines(), 3, 0.0), false);
  ASSERT_EQ(o.error, "");
  for (int m = 1; m <= NLEV; ++m) EXPECT_EQ(o.ERMS[m], INF) << m;
  for (int j = 1; j <= NTERM; ++j) EXPECT_TRUE(std::isfinite(o.KABS[j])) << j;
}

TEST(ExpSum, FirstAmountZeroStopsInLevel5) {
  const Curve c = WithU(TwoLines(), 1, 0.0);
  const Outcome o = Fit(c, true);
  EXPECT_EQ(o.error, "exp DOMAIN");
  for (int m = 1; m <= 4; ++m) EXPECT_GE(o.ITERATIONS[m], 10) << m;
  EXPECT_EQ(o.ITERATIONS[5], 1);
  // Levels 1 to 4 have their errors; level 5 still has its starting
  // exponents, the last one +infinity from the zero amount.
  for (int m = 1; m <= 4; ++m) EXPECT_TRUE(std::isfinite(o.ERMS[m])) << m;
  EXPECT_EQ(o.ERMS[5], -1.0);
  double K[NTERM + 1] = {};
  KSTART(c.UAMT, c.TRANS, 16, K);
  EXPECT_EQ(K[31], INF);
  for (int j = 16; j <= 31; ++j) EXPECT_TRUE(SameBits(o.KABS[j], K[j])) << j;
}

TEST(StartingExponents, PointsOfAllLevels) {
  const int expected[NTERM + 1] = {0,  30, 46, 14, 54, 38, 22, 6,  58, 50, 42, 34, 26, 18, 10, 2,
                                   60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8,  4,  1};
  std::set<int> used;
  for (int NBEG = 1; NBEG <= 16; NBEG *= 2) {
    for (int j = NBEG; j <= 2 * NBEG - 1; ++j) {
      EXPECT_EQ(STARTPT(NBEG, j), expected[j]) << j;
      used.insert(STARTPT(NBEG, j));
    }
  }
  std::set<int> points{1};
  for (int i = 2; i <= 60; i += 2) points.insert(i);
  EXPECT_EQ(used, points);
}

TEST(StartingExponents, SingleExponentialIsPushedUp) {
  const double k = 0.7;
  const Curve c = Sampled([=](double u) { return std::exp(-k * u); });
  double K[NTERM + 1] = {};
  EXPECT_NEAR(KSTART(c.UAMT, c.TRANS, 1, K), k, 1e-12);
  EXPECT_NEAR(KSTART(c.UAMT, c.TRANS, 2, K), 2.2360680 * k, 1e-7);
  EXPECT_NEAR(K[2], k, 1e-12);
  KSTART(c.UAMT, c.TRANS, 4, K);
  const double factors[] = {1.0, 1.4953488, 2.2360680, 3.3437015};
  for (int j = 4; j <= 7; ++j) EXPECT_NEAR(K[j], factors[j - 4] * k, 1e-7) << j;
  // Level 5's last exponent is at least 5^(15/16) times its first.
  EXPECT_NEAR(KSTART(c.UAMT, c.TRANS, 16, K) / K[16], std::pow(5.0, 15.0 / 16.0), 1e-12);
}

TEST(Weights, EachLevelAddsUpToOne) {
  for (int NBEG = 1; NBEG <= 16; NBEG *= 2) {
    double sum = 0.0;
    for (int j = NBEG; j <= 2 * NBEG - 1; ++j) {
      sum += WGT[j];
      EXPECT_EQ(WGT[j], WGT[3 * NBEG - 1 - j]) << j;  // symmetric
    }
    EXPECT_NEAR(sum, 1.0, 1e-15) << NBEG;
  }
  EXPECT_EQ(WGT[19], 0.062315);
  EXPECT_EQ(WGT[28], 0.062315);
}

}  // namespace
