// The correctly rounded exponential and logarithm against MPFR, on every
// path (scalar, the accurate phase alone, and the column kernels of each
// instruction set this CPU runs); built where MPFR is installed.
//
// The random comparison of exp takes EXPFIT_EXP_SAMPLES arguments (default
// 10^6); the long run sets it to 10^8:
//   EXPFIT_EXP_SAMPLES=100000000 build/tests/unit_tests --gtest_filter='CrExpMpfr.*'

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "crmath.h"
#include "crmath_test.h"
#include "exp_hard_cases.h"
#include "exp_phases.h"
#include "exp_table.h"
#include "levels.h"

namespace {

using namespace crmath;
using namespace crmath_test;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DENORM = std::numeric_limits<double>::denorm_min();

// The reference: the function at 200 bits in MPFR's own (wide) exponent
// range, rounded to a double by mpfr_get_d, which rounds subnormal results
// at their own precision.
template <class F>
double Reference(F f) {
  mpfr_t v;
  mpfr_init2(v, 200);
  f(v);
  const double y = mpfr_get_d(v, MPFR_RNDN);
  mpfr_clear(v);
  return y;
}

double RefExp(double x) {
  return Reference([x](mpfr_t v) {
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_exp(v, v, MPFR_RNDN);
  });
}

double RefLog(double x) {
  return Reference([x](mpfr_t v) {
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
  });
}

// Counts the arguments of x on which cr_exp, the accurate phase or a column
// kernel differs from want; reports the first few.
long CountMismatches(const std::vector<double>& x, const std::vector<double>& want) {
  long bad = 0;
  auto report = [&](const char* path, std::size_t p, double got) {
    if (++bad <= 10)
      ADD_FAILURE() << path << ": exp(" << Hex(x[p]) << ") = " << Hex(got) << ", not "
                    << Hex(want[p]);
  };
  for (std::size_t p = 0; p < x.size(); ++p) {
    if (!SameBits(cr_exp(x[p]), want[p])) report("cr_exp", p, cr_exp(x[p]));
    if (x[p] >= -746.0 && x[p] <= 709.79 && !SameBits(accurate_exp(x[p]), want[p]))
      report("accurate_exp", p, accurate_exp(x[p]));
  }
  std::vector<double> y(x.size());
  for (Isa isa : SupportedIsas()) {
    double e0;
    exp_column(isa)(x.data(), static_cast<int>(x.size()), 0.0, -1.0, 1.0, y.data(), e0);
    for (std::size_t p = 0; p < x.size(); ++p)
      if (!SameBits(y[p], want[p])) report(Name(isa), p, y[p]);
  }
  return bad;
}

long SampleCount() {
  const char* s = std::getenv("EXPFIT_EXP_SAMPLES");
  return s != nullptr ? std::atol(s) : 1000000;
}

TEST(CrExpMpfr, SameOnRandomArguments) {
  const long total = SampleCount();
  const long bad = CountOnThreads(16, [total](unsigned t, unsigned threads) {
    std::mt19937_64 rng(20261222 + t);
    const long share = total / threads + (t < total % threads ? 1 : 0);
    long n = 0;
    std::vector<double> x;
    std::vector<double> want;
    for (long k = 0; k < share; k += 600) {
      x.clear();
      want.clear();
      for (long i = k; i < std::min(share, k + 600); ++i) {
        x.push_back(RandomArgument(rng, i));
        want.push_back(RefExp(x.back()));
      }
      n += CountMismatches(x, want);
    }
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    return n;
  });
  EXPECT_EQ(bad, 0) << "of " << total << " arguments";
}

// Arguments next to every threshold of the implementation and of the double
// range, and the special values.
TEST(CrExpMpfr, SameAtTheEdges) {
  const double centres[] = {
      0.0,    -0.0,   DENORM, -DENORM, 0x1p-1022, -0x1p-1022, 0x1p-54, -0x1p-54, 0x1p-53,
      -0x1p-53, 0x1p-11, -0x1p-11, 1.0,  -1.0,   85.0,    -85.0,
      // the overflow threshold ln(DBL_MAX + ulp/2), the certain overflow
      709.782712893384, 709.79, 708.0, 707.0,
      // the smallest normal result (ln 2^-1022), the half of the smallest
      // denormal (ln 2^-1075), the exact skip, the fast domain
      -708.3964185322641, -745.1332191019411, -744.4400719213812, -746.0, -707.0,
      // ln 2 multiples: table index and exponent boundaries, the accurate
      // phase's kN = 0 and +-1
      0.6931471805599453, -0.6931471805599453, 0.0013538030870311424, 0.00067690154351557,
      -0.00067690154351557, 1024 * 0.6931471805599453, -1022 * 0.6931471805599453,
      -1074 * 0.6931471805599453};
  std::vector<double> x;
  for (double c : centres) {
    double lo = c;
    for (int k = 0; k < 4; ++k) lo = std::nextafter(lo, -INF);
    for (int k = 0; k < 9; ++k, lo = std::nextafter(lo, INF)) x.push_back(lo);
  }
  for (double s : {INF, -INF, NaN, -NaN, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::lowest()})
    x.push_back(s);
  std::vector<double> want;
  for (double v : x) want.push_back(RefExp(v));
  EXPECT_EQ(CountMismatches(x, want), 0);
}

// The hard cases that an MPFR search found (tests/find_hard_exp.cpp) still
// are what MPFR says, on every path.
TEST(CrExpMpfr, HardToRoundArguments) {
  std::vector<double> x;
  std::vector<double> want;
  for (const ExpHardCase& c : EXP_HARD_CASES) {
    x.push_back(c.x);
    want.push_back(c.y);
    EXPECT_TRUE(SameBits(RefExp(c.x), c.y)) << Hex(c.x);
  }
  EXPECT_EQ(CountMismatches(x, want), 0);
}

// The error bound that the rounding test relies on: |h + l - exp(x)/2^k| <
// 2^-70 over the whole range the fast path serves.
TEST(CrExpMpfr, FastPathStaysWithinItsErrorBound) {
  std::mt19937_64 rng(7);
  mpfr_t v, w;
  mpfr_init2(v, 200);
  mpfr_init2(w, 200);
  double worst = 0.0;
  const long n = std::max(100000L, SampleCount() / 10);
  for (long k = 0; k < n; ++k) {
    double x = k % 2 ? std::uniform_real_distribution<double>(-746.0, 709.79)(rng)
                     : std::uniform_real_distribution<double>(-1.0, 1.0)(rng) *
                           std::exp2(-static_cast<double>(rng() % 60));
    double h, l;
    int e;
    exp_approx(x, h, l, e);
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_exp(v, v, MPFR_RNDN);
    mpfr_mul_2si(v, v, -e, MPFR_RNDN);  // exact
    mpfr_sub_d(v, v, h, MPFR_RNDN);     // exact at 200 bits
    mpfr_sub_d(w, v, l, MPFR_RNDN);
    const double err = std::fabs(mpfr_get_d(w, MPFR_RNDN));
    worst = std::max(worst, err);
    if (!(err < EXPERRBOUND)) {
      ADD_FAILURE() << Hex(x) << ": error " << err;
      break;
    }
  }
  mpfr_clears(v, w, static_cast<mpfr_ptr>(nullptr));
  std::printf("largest error of the fast path: 2^%.2f (bound 2^%.0f)\n", std::log2(worst),
              std::log2(EXPERRBOUND));
}

// Every entry of the fast path's table 2^(j/512) = Th + Tl: Th has at most
// 26 significant bits, Tl is the rest rounded to nearest, and the pair is
// within 2^-80.
TEST(CrExpMpfr, TableOfPowersOfTwo) {
  mpfr_t t, d;
  mpfr_init2(t, 300);
  mpfr_init2(d, 300);
  for (int j = 0; j < 512; ++j) {
    const double Th = EXP2TAB[j][0];
    const double Tl = EXP2TAB[j][1];
    mpfr_set_ui(t, j, MPFR_RNDN);
    mpfr_div_ui(t, t, 512, MPFR_RNDN);
    mpfr_ui_pow(t, 2, t, MPFR_RNDN);
    const std::uint64_t m = std::bit_cast<std::uint64_t>(Th) & ((std::uint64_t{1} << 52) - 1);
    EXPECT_GE(std::countr_zero(m | (std::uint64_t{1} << 52)), 27) << j;
    mpfr_sub_d(d, t, Th, MPFR_RNDN);
    EXPECT_TRUE(SameBits(mpfr_get_d(d, MPFR_RNDN), Tl)) << j;
    EXPECT_LT(std::fabs(Tl), 0x1p-26) << j;
    mpfr_sub_d(d, d, Tl, MPFR_RNDN);
    EXPECT_LT(std::fabs(mpfr_get_d(d, MPFR_RNDN)), 0x1p-80) << j;
  }
  mpfr_clears(t, d, static_cast<mpfr_ptr>(nullptr));
}

// 10^6 arguments, on threads: the binades near 1 on both sides, any
// positive double, subnormals, and the neighbours of 1, where the result is
// small.
TEST(CrLogMpfr, SameOnRandomArguments) {
  constexpr long total = 1000000;
  const long bad = CountOnThreads(16, [](unsigned t, unsigned threads) {
    std::mt19937_64 rng(3 + t);
    long n = 0;
    for (long k = t; k < total; k += threads) {
      double x;
      switch (k % 4) {
        case 0:
          x = std::uniform_real_distribution<double>(0.5, 2.0)(rng);
          break;
        case 1:
          x = std::exp2(std::uniform_real_distribution<double>(-1074.0, 1024.0)(rng));
          break;
        case 2:
          x = std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1));
          break;
        default:
          x = 1.0 + std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(rng),
                               -static_cast<int>(rng() % 53));
      }
      if (x > 0.0 && !SameBits(cr_log(x), RefLog(x))) ++n;
    }
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    return n;
  });
  for (double x : {1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), DENORM, 0x1p-1022,
                   std::numeric_limits<double>::max(), INF})
    EXPECT_TRUE(SameBits(cr_log(x), RefLog(x))) << Hex(x);
  EXPECT_EQ(bad, 0) << "of " << total << " arguments";
}

// The starting exponents' factors are 5^(1/NBEG) correctly rounded.
TEST(FiveRootMpfr, CorrectlyRounded) {
  for (int m = 1; m <= expfit::NLEV; ++m) {
    const double want = Reference([m](mpfr_t v) {
      mpfr_set_ui(v, 5, MPFR_RNDN);
      mpfr_rootn_ui(v, v, 1u << (m - 1), MPFR_RNDN);
    });
    EXPECT_TRUE(SameBits(expfit::FIVEROOT[m], want)) << m;
  }
}

}  // namespace
