#include <gtest/gtest.h>

#include <algorithm>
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
#include "engine.h"
#include "expsum.h"
#include "kernels.h"
#include "levels.h"
#include "method.h"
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

// The refinement on any number of points: whole vectors and the points
// after them give the bits of the scalar kernels with every instruction set,
// for counts on either side of the kernels' groups.
TEST(ExpSum, SameBitsOnAnyNumberOfPointsWithEveryInstructionSet) {
  using expfit::Isa;
  const Curve band = Band(0.3, 0.5);
  for (int n : {1, 2, 3, 5, 11, 12, 13, 23, 25, 37, 59, 60}) {
    SCOPED_TRACE(n);
    // The last n points of the band, and the weights of four terms.
    const expfit::Points P{band.UAMT + 1 + (NPTS - n), band.TRANS + 1 + (NPTS - n), n};
    const double weights[4] = {0.1, 0.2, 0.3, 0.4};
    const expfit::LevelRules R{3, 4, weights, expfit::KMAX, expfit::zero_exponent};
    auto run = [&](Isa isa, double (&k)[4], double& error, int& iterations) {
      const double start[4] = {0.05, 0.2, 0.9, 3.0};
      std::copy(start, start + 4, k);
      expfit::Workspace W;
      expfit::refine(expfit::kernelsOf(isa), P, R, W, k, error, iterations);
    };
    double k0[4], e0 = 0.0;
    int i0 = 0;
    run(Isa::scalar, k0, e0, i0);
    for (Isa isa : {Isa::sse2, Isa::avx2, Isa::avx2fma}) {
      if (!expfit::supported(isa)) continue;
      double k[4], e = 0.0;
      int i = 0;
      run(isa, k, e, i);
      EXPECT_TRUE(SameBits(e, e0)) << static_cast<int>(isa);
      EXPECT_EQ(i, i0);
      for (int j = 0; j < 4; ++j) EXPECT_TRUE(SameBits(k[j], k0[j])) << static_cast<int>(isa) << " " << j;
    }
  }
}

// The update sums of every instruction set against the plain loop over the
// points in order, on counts on either side of the kernels' groups.
TEST(ExpSum, UpdateSumsAreThePlainLoopsOnAnyNumberOfPoints) {
  using expfit::Isa;
  for (int n : {1, 4, 11, 12, 13, 24, 31, 61, 1000}) {
    SCOPED_TRACE(n);
    const int rows = 3;
    const std::size_t stride = static_cast<std::size_t>(n) + 5;
    std::vector<double> T(rows * stride), E(n), U(n), TR(n);
    for (int i = 0; i < n; ++i) {
      U[i] = 0.01 * std::pow(1.01, i);
      TR[i] = 0.3 + 0.6 / (1.0 + i);
      E[i] = std::exp(-0.37 * U[i]);
      for (int r = 0; r < rows; ++r) T[r * stride + i] = (r + 1) * 0.1 * std::exp(-(r + 0.5) * U[i]);
    }
    double S1 = 0.0, S2 = 0.0;
    for (int i = 0; i < n; ++i) {
      double t = 0.0;
      for (int r = rows - 1; r >= 0; --r) t = T[r * stride + i] + t;
      const double d = E[i] * U[i];
      S1 = (t / TR[i] - 1.0) * d + S1;
      S2 = d * d / TR[i] + S2;
    }
    for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2, Isa::avx2fma}) {
      if (!expfit::supported(isa)) continue;
      double s1 = 0.0, s2 = 0.0;
      expfit::kernelsOf(isa).gradient(T.data(), stride, rows, n, E.data(), U.data(), TR.data(), s1, s2);
      EXPECT_TRUE(SameBits(s1, S1)) << static_cast<int>(isa);
      EXPECT_TRUE(SameBits(s2, S2)) << static_cast<int>(isa);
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
