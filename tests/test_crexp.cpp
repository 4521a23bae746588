// The correctly rounded exponential on every path (scalar, and the column
// kernels of each instruction set this CPU runs) against MPFR.
//
// The random comparison takes EXPFIT_EXP_SAMPLES arguments (default 10^6);
// the long run sets it to 10^8:
//   EXPFIT_EXP_SAMPLES=100000000 build/tests/unit_tests --gtest_filter='CrExp.*'

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crexp_approx.h"
#include "crexp_table.h"
#include "crmath.h"
#include "exp_hard_cases.h"
#include "kernels.h"

namespace {

using namespace expfit;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DENORM = std::numeric_limits<double>::denorm_min();

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// The reference: the function at 200 bits in MPFR's own (wide) exponent
// range, rounded to a double by mpfr_get_d, which rounds subnormal results
// at their own precision. Independent of the exponent-range handling of the
// code under test.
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

double RefPow(double x, double y) {
  return Reference([x, y](mpfr_t v) {
    mpfr_t a, b;
    mpfr_init2(a, 53);
    mpfr_init2(b, 53);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    mpfr_pow(v, a, b, MPFR_RNDN);
    mpfr_clears(a, b, static_cast<mpfr_ptr>(nullptr));
  });
}

std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2, Isa::avx2fma})
    if (supported(isa)) isas.push_back(isa);
  return isas;
}

const char* Name(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return "sse2";
    case Isa::avx2:
      return "avx2";
    case Isa::avx2fma:
      return "avx2fma";
    case Isa::scalar:
      break;
  }
  return "scalar";
}

std::string Hex(double x) {
  char s[40];
  std::snprintf(s, sizeof s, "%a", x);
  return s;
}

// Counts the arguments of x on which crExp or a column kernel differs from
// want; reports the first few.
long CountMismatches(const std::vector<double>& x, const std::vector<double>& want) {
  long bad = 0;
  auto report = [&](const char* path, std::size_t p, double got) {
    if (++bad <= 10)
      ADD_FAILURE() << path << ": exp(" << Hex(x[p]) << ") = " << Hex(got) << ", not "
                    << Hex(want[p]);
  };
  for (std::size_t p = 0; p < x.size(); ++p)
    if (!SameBits(crExp(x[p]), want[p])) report("crExp", p, crExp(x[p]));
  std::vector<double> y(x.size());
  for (Isa isa : SupportedIsas()) {
    kernelsOf(isa).exp(x.data(), y.data(), static_cast<int>(x.size()));
    for (std::size_t p = 0; p < x.size(); ++p)
      if (!SameBits(y[p], want[p])) report(Name(isa), p, y[p]);
  }
  return bad;
}

long SampleCount() {
  const char* s = std::getenv("EXPFIT_EXP_SAMPLES");
  return s != nullptr ? std::atol(s) : 1000000;
}

// Argument k of the random comparison, drawn in turn from the ranges that
// matter: the fit's, where its arguments crowd, the subnormal results, near
// the overflow threshold, small magnitudes of either sign, any bit pattern.
double RandomArgument(std::mt19937_64& rng, long k) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  switch (k % 8) {
    case 0:
    case 1:
      return uniform(-750.0, 90.0);
    case 2:
    case 3:
      return uniform(-30.0, 0.0);
    case 4:
      return uniform(-746.5, -706.0);
    case 5:
      return uniform(705.0, 710.0);
    case 6:
      return ((rng() & 1) ? -1.0 : 1.0) * std::exp2(uniform(-60.0, 3.0));
    default:
      return std::bit_cast<double>(rng());
  }
}

TEST(CrExp, SameAsMpfrOnRandomArguments) {
  const long total = SampleCount();
  const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<long> bad(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(20261222 + t);
      const long share = total / threads + (t < total % threads ? 1 : 0);
      std::vector<double> x;
      std::vector<double> want;
      for (long k = 0; k < share; k += 600) {
        x.clear();
        want.clear();
        for (long i = k; i < std::min(share, k + 600); ++i) {
          x.push_back(RandomArgument(rng, i));
          want.push_back(RefExp(x.back()));
        }
        bad[t] += CountMismatches(x, want);
      }
      mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    });
  }
  for (std::thread& t : pool) t.join();
  long sum = 0;
  for (long b : bad) sum += b;
  EXPECT_EQ(sum, 0) << "of " << total << " arguments";
}

// Arguments next to every threshold of the implementation and of the double
// range, and the special values.
TEST(CrExp, SameAsMpfrAtTheEdges) {
  const double centres[] = {
      0.0,    -0.0,   DENORM, -DENORM, 0x1p-1022, -0x1p-1022, 0x1p-54, -0x1p-54, 0x1p-53,
      -0x1p-53, 1.0,  -1.0,   85.0,    -85.0,
      // the overflow threshold ln(DBL_MAX + ulp/2), the certain overflow
      709.782712893384, 709.79, 708.0, 707.0,
      // the smallest normal result (ln 2^-1022), the half of the smallest
      // denormal (ln 2^-1075), the exact skip, the fast domain
      -708.3964185322641, -745.1332191019411, -744.4400719213812, -746.0, -707.0,
      // ln 2 multiples: table index and exponent boundaries
      0.6931471805599453, -0.6931471805599453, 0.0013538030870311424, 1024 * 0.6931471805599453,
      -1022 * 0.6931471805599453, -1074 * 0.6931471805599453};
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

  EXPECT_TRUE(SameBits(crExp(-INF), 0.0));
  EXPECT_TRUE(SameBits(crExp(-746.0), 0.0));
  EXPECT_EQ(crExp(INF), INF);
  EXPECT_EQ(crExp(709.79), INF);
  EXPECT_EQ(crExp(709.782712893384), 0x1.fffffffffff2ap+1023);
  EXPECT_EQ(crExp(std::nextafter(709.782712893384, INF)), INF);
  EXPECT_EQ(crExp(0.0), 1.0);
  EXPECT_TRUE(std::isnan(crExp(NaN)));
}

// Arguments whose exact exponential lies within 2^-22 units in the last
// place of a midpoint (found by tests/find_hard_exp.cpp): the fast path
// cannot decide them, and a wrong slow path rounds them the wrong way.
TEST(CrExp, HardToRoundArguments) {
  std::vector<double> x;
  std::vector<double> want;
  for (const ExpHardCase& c : EXP_HARD_CASES) {
    x.push_back(c.x);
    want.push_back(c.y);
    EXPECT_TRUE(SameBits(RefExp(c.x), c.y)) << Hex(c.x);
    EXPECT_TRUE(SameBits(mpfrExp(c.x), c.y)) << Hex(c.x);
  }
  EXPECT_EQ(CountMismatches(x, want), 0);
}

// The error bound that the rounding test relies on: |h + l - exp(x)/2^k| <
// 2^-70 over the whole range the fast path serves.
TEST(CrExp, FastPathStaysWithinItsErrorBound) {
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
    expApprox(x, h, l, e);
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

// Every entry of the table 2^(j/512) = Th + Tl: Th has at most 26
// significant bits, Tl is the rest rounded to nearest, and the pair is
// within 2^-80.
TEST(CrExp, TableOfPowersOfTwo) {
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

// Columns that mix every kind of lane: the fast path, undecided, below the
// exact skip, subnormal and near-overflow results, overflow, infinities and
// NaN. Each kernel gives crExp's bits in every lane, in place too, and
// reports a failure exactly where XEXP would raise one.
TEST(ExpColumn, MixedLanesAndFailures) {
  std::vector<double> pool = {-0.5,   -3.25, -1e6,   -745.3, -720.0, 708.5, 709.9, 1e300,
                              INF,    -INF,  0.0,    -0.0,   1e-300, 85.0,  -29.0, -2.0};
  for (const ExpHardCase& c : EXP_HARD_CASES) pool.push_back(c.x);
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 64);
    std::vector<double> x(n);
    bool failing = false;
    for (double& v : x) v = pool[rng() % pool.size()];
    if (round % 3 == 0) x[rng() % n] = NaN;
    std::vector<double> want(n);
    for (int p = 0; p < n; ++p) {
      want[p] = crExp(x[p]);
      failing = failing || std::isnan(x[p]) || (std::isinf(want[p]) && std::isfinite(x[p]));
    }
    for (Isa isa : SupportedIsas()) {
      SCOPED_TRACE(Name(isa));
      std::vector<double> y(n);
      EXPECT_EQ(kernelsOf(isa).exp(x.data(), y.data(), n), failing);
      std::vector<double> z = x;
      EXPECT_EQ(kernelsOf(isa).exp(z.data(), z.data(), n), failing);
      for (int p = 0; p < n; ++p) {
        EXPECT_TRUE(SameBits(y[p], want[p])) << Hex(x[p]);
        EXPECT_TRUE(SameBits(z[p], want[p])) << Hex(x[p]);
      }
    }
  }
}

TEST(CrLog, SameAsMpfr) {
  std::mt19937_64 rng(3);
  for (int k = 0; k < 100000; ++k) {
    const double x = k % 2 ? std::exp2(std::uniform_real_distribution<double>(-1074.0, 1024.0)(rng))
                           : std::uniform_real_distribution<double>(0.5, 2.0)(rng);
    ASSERT_TRUE(SameBits(crLog(x), RefLog(x))) << Hex(x);
  }
  for (double x : {1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), DENORM, 0x1p-1022,
                   std::numeric_limits<double>::max(), INF})
    EXPECT_TRUE(SameBits(crLog(x), RefLog(x))) << Hex(x);
  // The IEEE default results of C's log.
  EXPECT_EQ(crLog(0.0), -INF);
  EXPECT_EQ(crLog(-0.0), -INF);
  EXPECT_TRUE(std::isnan(crLog(-1.0)));
  EXPECT_TRUE(std::isnan(crLog(-DENORM)));
  EXPECT_TRUE(std::isnan(crLog(NaN)));
  EXPECT_TRUE(SameBits(crLog(1.0), 0.0));
}

TEST(CrPow, SameAsMpfr) {
  std::mt19937_64 rng(5);
  for (int k = 0; k < 100000; ++k) {
    const double x = std::exp2(std::uniform_real_distribution<double>(-20.0, 20.0)(rng));
    const double y = std::uniform_real_distribution<double>(-40.0, 40.0)(rng);
    ASSERT_TRUE(SameBits(crPow(x, y), RefPow(x, y))) << Hex(x) << " " << Hex(y);
  }
  // The starting exponents' factors 5^(1/NBEG), and results beyond the
  // double range at both ends.
  for (double n : {1.0, 2.0, 4.0, 8.0, 16.0})
    EXPECT_TRUE(SameBits(crPow(5.0, 1.0 / n), RefPow(5.0, 1.0 / n))) << n;
  EXPECT_EQ(crPow(2.0, 1024.0), INF);
  EXPECT_EQ(crPow(2.0, -1074.0), DENORM);
  EXPECT_TRUE(SameBits(crPow(2.0, -1075.0), 0.0));  // the tie goes to even
  EXPECT_EQ(crPow(2.0, -1074.5), DENORM);
  EXPECT_EQ(crPow(10.0, -320.0), RefPow(10.0, -320.0));
}

// The special cases of C's pow (ISO C Annex F), which the power follows:
// where either operand is 0, 1, -1, an infinity or NaN, C's pow is exact.
TEST(CrPow, SpecialCasesOfC) {
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, 1.5, INF, -INF, NaN};
  auto special = [](double v) { return v == 0.0 || std::fabs(v) == 1.0 || !std::isfinite(v); };
  for (double x : values)
    for (double y : values) {
      const double want = special(x) || special(y) ? std::pow(x, y) : RefPow(x, y);
      EXPECT_TRUE(SameBits(crPow(x, y), want)) << x << " ^ " << y;
    }
}

// MPFR's exponent range, which the functions set for each evaluation, is per
// thread in this build; and the caller's range is back afterwards.
TEST(Mpfr, ExponentRangeIsPerThreadAndRestored) {
  ASSERT_TRUE(mpfr_buildopt_tls_p());
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  const double logDenorm = RefLog(DENORM);
  std::vector<std::thread> pool;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      // A caller's own narrow range on this thread.
      mpfr_set_emin(-100 - t);
      mpfr_set_emax(100 + t);
      bool good = true;
      for (int r = 0; r < 200; ++r)
        for (const ExpHardCase& c : EXP_HARD_CASES) good = good && SameBits(mpfrExp(c.x), c.y);
      good = good && SameBits(crLog(DENORM), logDenorm);
      ok[t] = good && mpfr_get_emin() == -100 - t && mpfr_get_emax() == 100 + t;
      mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    });
  }
  for (std::thread& t : pool) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
  EXPECT_EQ(mpfr_get_emin(), emin);
  EXPECT_EQ(mpfr_get_emax(), emax);
}

}  // namespace
