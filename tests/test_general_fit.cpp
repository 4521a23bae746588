// The general frame of the public API: any number of points in any unit,
// the quadratures, saturated readings, bad curves and settings refused,
// levels no worse than the one before, the tolerance, and what a fit shows
// built again from its values.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "expfit/expfit.h"
#include "throws.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Compares the representations, not the values: 0.0 and -0.0 count as different, and a NaN equals
// a NaN of the same bits, which the operator == would deny.
bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Parallel vectors: point i is the amount u[i] with its transmission t[i]. The tests below damage
// a curve by changing one of the two at a known index.
struct Sampled {
  std::vector<double> u;
  std::vector<double> t;
};

// n amounts from lo to hi, evenly spaced in their logarithm.
std::vector<double> Amounts(int n, double lo = 1e-3, double hi = 1e2) {
  std::vector<double> u(static_cast<std::size_t>(n));
  // Neighbours differ by the constant factor (hi / lo) to the power 1 / (n - 1), about 1.22 for 60
  // amounts over the default range. n must be at least 2, since the division by n - 1 has no
  // meaning for a single point.
  for (int i = 0; i < n; ++i) u[static_cast<std::size_t>(i)] = lo * std::pow(hi / lo, static_cast<double>(i) / (n - 1));
  return u;
}

// The Malkmus band of mean line strength over spacing S and line-width
// parameter B; S = 2.4, B = 0.055 is the example's methane band.
Sampled Malkmus(int n, double S = 2.4, double B = 0.055) {
  Sampled c{Amounts(n), {}};
  // For small u the exponent tends to -S * u, so the curve starts just below 1: about 0.9976 at u
  // = 1e-3 with the default band. At u = 100 it is still about 0.0017, so no reading is 0 and the
  // fit leaves no point out.
  for (double u : c.u)
    c.t.push_back(std::exp(-(std::numbers::pi * B / 2.0) * (std::sqrt(1.0 + 4.0 * S * u / (std::numbers::pi * B)) - 1.0)));
  return c;
}

// The Elsasser band of regular Lorentz lines, S/delta = 1 and beta = 1, at
// 60 amounts 1e-3 .. 1e2: T(u) = sinh(beta) * the integral from y to
// infinity of I0(z) exp(-z cosh(beta)) dz, y = (S/delta) u / sinh(beta),
// by Simpson's rule from beyond the largest amount down.
Sampled Elsasser() {
  Sampled c{Amounts(60), std::vector<double>(60)};
  const double sh = std::sinh(1.0), ch = std::cosh(1.0);
  auto f = [&](double z) { return std::cyl_bessel_i(0.0, z) * std::exp(-z * ch); };
  // Composite Simpson over 400 steps. The count must be even: odd inner nodes weigh 4, even ones
  // 2, and the two ends, added before the loop, weigh 1.
  auto simpson = [&](double a, double b) {
    constexpr int steps = 400;
    const double h = (b - a) / steps;
    double s = f(a) + f(b);
    for (int k = 1; k < steps; ++k) s += (k % 2 != 0 ? 4.0 : 2.0) * f(a + k * h);
    return s * h / 3.0;
  };
  double top = c.u.back() / sh;
  double tail = 0.0;
  // This stands for the part of the integral from the largest amount to infinity. For large z the
  // integrand falls like exp(-(cosh(1) - 1) * z), roughly exp(-0.54 * z), so what lies 200 beyond
  // the start is negligible. Panels of width 5 keep Simpson's step at 0.0125.
  for (double a = top; a < top + 200.0; a += 5.0) tail += simpson(a, a + 5.0);
  // Running from the largest amount down lets each point reuse the sum so far and integrate only
  // the gap to its neighbour. The first pass has y equal to top and adds nothing. The decrement
  // inside the condition lets the unsigned index reach 0 without wrapping round.
  for (std::size_t i = c.u.size(); i-- > 0;) {
    const double y = c.u[i] / sh;
    tail += simpson(y, top);
    top = y;
    c.t[i] = sh * tail;
  }
  return c;
}

// What every fit promises: levels numbered in order, exponents ascending
// and not below 0, no exponent 0 that is called constrained, a level
// stopped by the cap only after the cap's 500 steps, no level worse than the
// one before unless it says so.
void ExpectSound(const expfit::Fit& f) {
  int m = 0;
  for (const expfit::Level& L : f.levels()) {
    SCOPED_TRACE(L.number());
    EXPECT_EQ(L.number(), ++m);
    // The loop below indexes the flags by term, so a wrong length has to end this helper first.
    // ASSERT returns from the helper alone; the calling test goes on.
    ASSERT_EQ(L.constrained().size(), static_cast<std::size_t>(L.terms()));
    for (int j = 0; j < L.terms(); ++j) {
      EXPECT_GE(L.exponents()[j], 0.0) << j;
      if (j > 0) { EXPECT_GE(L.exponents()[j], L.exponents()[j - 1]) << j; }
      // An exponent of exactly 0 must carry the flag false. The Level constructor refuses the
      // opposite, as the last of the level cases in AFitBuiltAgainFromWhatItShows checks.
      if (L.exponents()[j] == 0.0) { EXPECT_FALSE(L.constrained()[static_cast<std::size_t>(j)]) << j; }
    }
    EXPECT_EQ(L.converged(), L.stop() == expfit::Stop::converged);
    if (L.stop() == expfit::Stop::cap) { EXPECT_GE(L.iterations(), 500); }
    // m has already been raised to this level's number, so the level before it sits at index m -
    // 2: for level 3 that is index 1. The 1e-13 allows for rounding between two errors that are
    // practically equal.
    if (m > 1 && !L.worse()) { EXPECT_LE(L.error(), f.levels()[static_cast<std::size_t>(m - 2)].error() + 1e-13); }
  }
}

// The largest |model - T| of a level over a curve, the model at amounts u.
double LargestDifference(const expfit::Level& L, const std::vector<double>& u, const std::vector<double>& t) {
  // The amounts must be in the unit the level was fitted in, because the exponents carry the
  // inverse of that unit.
  double d = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) d = std::max(d, std::fabs(L.transmission(u[i]) - t[i]));
  return d;
}

// Only products of exponent and amount enter the model, so multiplying the amounts by a scale
// should divide the exponents by it and leave errors, figures and transmissions alone. Each curve
// is fitted once as the base and then under five scales, from 2^-80, about 8e-25, up to 1e25.
TEST(GeneralFit, FreeOfTheUnit) {
  const double avogadro = 6.02214076e23;
  const struct {
    const char* name;
    Sampled curve;
  } curves[] = {{"the example's band", Malkmus(60)}, {"a weak absorber", Malkmus(60, 2e-3, 0.05)}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    const expfit::Fit base = expfit::fit(c.curve.u, c.curve.t);
    ExpectSound(base);
    for (double scale : {std::ldexp(1.0, -80), 1e-3, 16.04 / avogadro, 1e3, 1e25}) {
      SCOPED_TRACE(scale);
      std::vector<double> u = c.curve.u;
      for (double& x : u) x *= scale;
      const expfit::Fit f = expfit::fit(u, c.curve.t);
      ASSERT_EQ(f.levels().size(), base.levels().size());
      EXPECT_EQ(f.figures(), base.figures());
      // ilogb gives the binary exponent rounded down, so raising 2 to it returns the scale itself
      // only for a power of two. For 1e-3 it gives -10, and 2^-10 is 0.0009765625, not 0.001. Of
      // the five scales only the first passes.
      const bool power_of_two = std::ldexp(1.0, std::ilogb(scale)) == scale;
      for (std::size_t m = 0; m < base.levels().size(); ++m) {
        const expfit::Level& L = f.levels()[m];
        const expfit::Level& B = base.levels()[m];
        if (power_of_two) {
          // Multiplying by a power of two changes only the binary exponent of each amount and
          // leaves the digits alone, so nothing is rounded. The whole refinement must then take
          // the same path, step for step, and bitwise equality is a fair demand.
          for (int j = 0; j < L.terms(); ++j) EXPECT_TRUE(SameBits(L.exponents()[j], B.exponents()[j] / scale)) << j;
          EXPECT_TRUE(SameBits(L.error(), B.error()));
          EXPECT_EQ(L.iterations(), B.iterations());
        }
        // Another unit rounds the amounts differently, and the refinement
        // stops a little elsewhere in the flat valley of its optimum: the
        // errors agree to a percent, the models to a tenth of the error.
        EXPECT_NEAR(L.error(), B.error(), 1e-2 * B.error() + 1e-15) << m;
        // The two models are asked at the same physical amount, each in its own unit: u[i] for the
        // scaled fit, the unscaled amount for the base.
        for (std::size_t i = 0; i < u.size(); ++i)
          EXPECT_NEAR(L.transmission(u[i]), B.transmission(c.curve.u[i]), 1e-12 + 0.1 * B.error()) << m << " " << i;
      }
    }
  }
}

TEST(GeneralFit, AnyNumberOfPointsDownToTheLargestLevel) {
  // 16 is the smallest count the default settings accept, as many points as the largest level has
  // terms. The 15 points further down are the other side of that limit.
  for (int n : {16, 20, 60, 1000}) {
    SCOPED_TRACE(n);
    const Sampled c = Malkmus(n);
    const expfit::Fit f = expfit::fit(c.u, c.t);
    ExpectSound(f);
    ASSERT_EQ(f.levels().size(), 5u);
    EXPECT_TRUE(f.excluded().empty());
    // Each level's reported largest difference is the one at the amounts.
    for (const expfit::Level& L : f.levels())
      EXPECT_NEAR(L.max_difference(), LargestDifference(L, c.u, c.t), 1e-15) << L.number();
    EXPECT_LT(f.level(5).max_difference(), 1e-3);
  }
  // One point fewer than the 16 terms of the largest level.
  const Sampled c = Malkmus(15);
  try {
    expfit::fit(c.u, c.t);
    ADD_FAILURE() << "15 points fitted";
  } catch (const expfit::CurveError& e) {
    // The fault lies in the curve as a whole, so no single point is named.
    EXPECT_EQ(e.point(), std::nullopt);
    EXPECT_NE(std::string(e.what()).find("needs at least 16"), std::string::npos) << e.what();
  }
}

TEST(GeneralFit, OnEachQuadrature) {
  const Sampled c = Malkmus(60);
  std::vector<double> mid, equal;
  for (int i = 0; i < 10; ++i) {
    // The midpoints 0.05, 0.15 up to 0.95 of ten equal cells, each with weight 0.1: a rule that
    // differs from both built-in ones and whose weights add up to 1.
    mid.push_back((i + 0.5) / 10.0);
    equal.push_back(0.1);
  }
  expfit::Settings gl;
  // A single entry makes a fit of one level, so level(1) below is the level of 16 terms.
  gl.terms = {16};
  expfit::Settings split = gl;
  split.rule = expfit::QuadratureRule::split_gauss_legendre;
  expfit::Settings own;
  // The term count has to equal the number of samples in the quadrature given for that level;
  // BadSettingsAreRefusedBeforeAnyFit shows the refusal of 4 samples for 2 terms.
  own.terms = {10};
  own.quadratures = {expfit::quadrature(mid, equal)};
  const struct {
    const char* name;
    expfit::Settings settings;
    expfit::Quadrature quadrature;
    double largest;  // difference at the amounts
  } cases[] = {{"Gauss-Legendre", gl, expfit::gauss_legendre(16), 2e-4},
               {"split", split, expfit::split_gauss_legendre(16), 2e-4},
               {"own", own, own.quadratures[0], 4e-3}};
  for (const auto& q : cases) {
    SCOPED_TRACE(q.name);
    const expfit::Fit f = expfit::fit(c.u, c.t, q.settings);
    ExpectSound(f);
    const expfit::Level& L = f.level(1);
    // Exact equality is intended: the level must show the very samples and weights of the
    // quadrature, not values worked out another way. The views are copied into vectors so that
    // they compare with the quadrature's vectors.
    EXPECT_EQ(std::vector<double>(L.samples().begin(), L.samples().end()), q.quadrature.samples);
    EXPECT_EQ(std::vector<double>(L.weights().begin(), L.weights().end()), q.quadrature.weights);
    EXPECT_LT(L.max_difference(), q.largest);
  }
}

TEST(GeneralFit, ASaturatedReadingIsLeftOutAndTheRestFittedAsWithoutIt) {
  const Sampled c = Malkmus(60);
  // Both ends, their neighbours and places in the middle, because removing a point shifts the
  // indices of those behind it, and the ends are where a wrong offset shows first.
  for (std::size_t p : {0u, 1u, 29u, 30u, 45u, 58u, 59u}) {
    // Zero, negative zero and a slightly negative reading have no logarithm to fit, and all three
    // must be treated alike.
    for (double reading : {0.0, -0.0, -1e-3}) {
      SCOPED_TRACE(testing::Message() << "point " << p << ", reading " << reading);
      Sampled with = c;
      with.t[p] = reading;
      Sampled without = c;
      // The same index is erased from both vectors; erasing from one alone would pair each later
      // amount with its neighbour's transmission.
      without.u.erase(without.u.begin() + static_cast<std::ptrdiff_t>(p));
      without.t.erase(without.t.begin() + static_cast<std::ptrdiff_t>(p));
      const expfit::Fit f = expfit::fit(with.u, with.t);
      const expfit::Fit g = expfit::fit(without.u, without.t);
      // The index refers to the curve as it was passed in, not to the shortened one that was
      // fitted.
      EXPECT_EQ(f.excluded(), std::vector<std::size_t>{p});
      EXPECT_EQ(f.exponents().size(), g.exponents().size());
      // Bitwise equality shows that the excluded point leaves no trace at all, neither in the
      // starting values nor in the sums, whatever its reading was.
      for (std::size_t j = 0; j < f.exponents().size(); ++j)
        EXPECT_TRUE(SameBits(f.exponents()[j], g.exponents()[j])) << j;
      for (int m = 1; m <= 5; ++m) EXPECT_TRUE(SameBits(f.level(m).error(), g.level(m).error())) << m;
    }
  }
}

TEST(GeneralFit, NoLevelWorseThanTheOneBefore) {
  const Sampled c = Elsasser();
  // In the program's frame this band's 16-term level is worse than its
  // 8-term level; the general frame mends that.
  const expfit::Fit program = expfit::fit(c.u, c.t, expfit::Settings::program());
  // This guards the test itself: if the two levels did not stand in this order, the curve would no
  // longer exercise the rule checked below.
  EXPECT_GT(program.level(5).error(), program.level(4).error());
  const struct {
    const char* name;
    Sampled curve;
  } curves[] = {{"Elsasser", c},
                {"two lines", {Amounts(60, 1e-2, 1e2), {}}}};
  for (const auto& k : curves) {
    SCOPED_TRACE(k.name);
    Sampled s = k.curve;
    // The second entry comes with amounts only. Its transmissions are filled in here as two equal
    // halves that decay at 0.1 and 2, which gives 1 at u = 0.
    if (s.t.empty())
      for (double u : s.u) s.t.push_back(0.5 * std::exp(-0.1 * u) + 0.5 * std::exp(-2.0 * u));
    const expfit::Fit f = expfit::fit(s.u, s.t);
    ExpectSound(f);
    for (int m = 2; m <= 5; ++m) EXPECT_LE(f.level(m).error(), f.level(m - 1).error() + 1e-13) << m;
  }
}

TEST(GeneralFit, TheToleranceChoosesTheFirstLevelWithinIt) {
  const Sampled c = Malkmus(60);
  // Fitted without a tolerance, so that all five levels are there. Their measured values then
  // serve as the tolerances to try.
  const expfit::Fit all = expfit::fit(c.u, c.t);
  for (expfit::Measure measure : {expfit::Measure::error, expfit::Measure::max_difference}) {
    auto of = [&](const expfit::Level& L) { return measure == expfit::Measure::error ? L.error() : L.max_difference(); };
    // A tolerance equal to level 2's own value chooses level 2, so the comparison includes
    // equality. One step of a double below level 3's value rules level 3 out and gives level 4.
    // The 1e-30 is met by no level, which leaves nothing chosen and all five fitted.
    const struct {
      double tolerance;
      std::optional<int> chosen;
    } cases[] = {{1.0, 1},
                 {of(all.level(2)), 2},
                 {std::nextafter(of(all.level(3)), 0.0), 4},
                 {of(all.level(4)) * 1.5, 4},
                 {1e-30, std::nullopt}};
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << "measure " << static_cast<int>(measure) << ", tolerance " << k.tolerance);
      expfit::Settings s;
      s.tolerance = k.tolerance;
      s.measure = measure;
      const expfit::Fit f = expfit::fit(c.u, c.t, s);
      EXPECT_EQ(f.chosen(), k.chosen);
      // Fitting stops at the chosen level, so the count of levels equals its number; without a
      // choice all five remain.
      ASSERT_EQ(f.levels().size(), k.chosen ? static_cast<std::size_t>(*k.chosen) : 5u);
      // The levels fitted are those of the fit without a tolerance.
      for (const expfit::Level& L : f.levels())
        EXPECT_TRUE(SameBits(L.error(), all.level(L.number()).error())) << L.number();
      // The levels before the last must each miss the tolerance, which is what makes the chosen
      // one the first within it. Writing m + 1 < size avoids subtracting from an unsigned size.
      for (std::size_t m = 0; m + 1 < f.levels().size(); ++m) EXPECT_GT(of(f.levels()[m]), k.tolerance) << m;
      if (k.chosen) { EXPECT_LE(of(f.levels().back()), k.tolerance); }
    }
  }
  // The program's frame stops at the tolerance too, its levels unchanged.
  expfit::Settings p = expfit::Settings::program();
  p.tolerance = 0.01;
  const expfit::Fit f = expfit::fit(c.u, c.t, p);
  const expfit::Fit full = expfit::fit(c.u, c.t, expfit::Settings::program());
  // The next lines dereference chosen, so the test has to stop here if it is empty.
  ASSERT_TRUE(f.chosen());
  EXPECT_EQ(f.levels().size(), static_cast<std::size_t>(*f.chosen()));
  EXPECT_TRUE(SameBits(f.levels().back().error(), full.level(*f.chosen()).error()));
}

TEST(GeneralFit, WhatTheAmountsDoNotConstrainIsSaid) {
  // Half the transmission gone at the smallest amount already: the
  // strongest terms are near 0 over the whole curve; a constant part makes
  // the weakest near 1.
  Sampled c{Amounts(60, 1.0, 10.0), {}};
  // Over amounts 1 to 10 the first half stays at 0.5 to within 1e-8, and the second is exp(-1000)
  // or less, which is 0 in a double. The curve is therefore almost flat at 0.5.
  for (double u : c.u) c.t.push_back(0.5 * std::exp(-1e-9 * u) + 0.5 * std::exp(-1e3 * u));
  expfit::Settings s;
  s.terms = {4};
  const expfit::Fit f = expfit::fit(c.u, c.t, s);
  ExpectSound(f);
  // Four Gauss-Legendre weights are symmetric, so the first two add up to one half. Two terms near
  // exponent 0 and two that have died out reproduce the curve almost exactly.
  EXPECT_LT(f.level(1).error(), 1e-12);
  // Exponents ascend, so front is the weakest term and back the strongest. The strongest could be
  // made stronger still without changing the model at these amounts, and so its value is not
  // determined.
  EXPECT_FALSE(f.level(1).constrained().front());
  EXPECT_FALSE(f.level(1).constrained().back());
  // A transparent curve: every exponent 0 and unconstrained, the error
  // that of the weights' rounding alone, and each level exact from its
  // first start.
  Sampled clear{Amounts(30), std::vector<double>(30, 1.0)};
  const expfit::Fit none = expfit::fit(clear.u, clear.t);
  ExpectSound(none);
  for (const expfit::Level& L : none.levels()) {
    SCOPED_TRACE(L.number());
    // With every exponent 0 the model is the plain sum of the weights, and that sum may miss 1 in
    // its last digits.
    EXPECT_LE(L.error(), 1e-15);
    EXPECT_TRUE(L.converged());
    EXPECT_EQ(L.iterations(), 0);
    for (int j = 0; j < L.terms(); ++j) {
      EXPECT_EQ(L.exponents()[j], 0.0);
      EXPECT_FALSE(L.constrained()[static_cast<std::size_t>(j)]);
    }
  }
  // A band that the amounts resolve constrains every term of its small
  // levels, and every level converges.
  const expfit::Fit band = expfit::fit(Malkmus(60).u, Malkmus(60).t);
  // The flags are demanded only of levels 1 to 3, with 1, 2 and 4 terms. For the levels of 8 and
  // 16 terms only convergence is checked.
  for (int m = 1; m <= 3; ++m)
    for (bool constrained : band.level(m).constrained()) EXPECT_TRUE(constrained) << m;
  for (int m = 1; m <= 5; ++m) EXPECT_TRUE(band.level(m).converged()) << m;
}

TEST(GeneralFit, ABadCurveIsRefusedNamingItsFirstBadPoint) {
  const Sampled good = Malkmus(20);
  // An empty point means that the complaint concerns the curve as a whole. The reason is only a
  // part of the expected text, so the wording around it stays free.
  struct Case {
    const char* name;
    Sampled curve;
    std::optional<std::size_t> point;
    const char* reason;
  };
  Sampled shorter = good;
  shorter.t.pop_back();
  Sampled amountNaN = good, transmissionNaN = good, above = good, zero = good, negative = good, equal = good,
          descending = good, infinite = good, twoFaults = good;
  amountNaN.u[3] = NaN;
  transmissionNaN.t[7] = NaN;
  // Two millionths above 1 must lie outside transmission_allowance; the last lines of this test
  // check a value inside it.
  above.t[5] = 1.0 + 2e-6;
  zero.u[0] = 0.0;
  negative.u[0] = -1.0;
  // Of two equal amounts the later one, index 9, is reported, since an amount is judged against
  // the one before it.
  equal.u[9] = equal.u[8];
  descending.u[12] = descending.u[11] * 0.5;
  // Infinity is also above 1, yet the expected reason is that it is not finite, so the check for
  // finite values has to come first.
  infinite.t[19] = INF;
  // Point 4 gets a transmission above 1 and point 2 a NaN amount. The report must name point 2:
  // the position in the curve decides, not the kind of fault.
  twoFaults.t[4] = 1.5;
  twoFaults.u[2] = NaN;
  const Case cases[] = {
      {"lengths", shorter, std::nullopt, "20 amounts but 19 transmissions"},
      {"NaN amount", amountNaN, 3, "amount nan is not finite"},
      {"NaN transmission", transmissionNaN, 7, "transmission nan is not finite"},
      {"infinite transmission", infinite, 19, "transmission inf is not finite"},
      {"above 1", above, 5, "transmission 1.000002 is above 1"},
      {"amount 0", zero, 0, "amount 0 is not positive"},
      {"negative amount", negative, 0, "amount -1 is not positive"},
      {"equal amounts", equal, 9, "is not above the one before it"},
      {"descending", descending, 12, "is not above the one before it"},
      {"the first of two", twoFaults, 2, "amount nan is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      expfit::fit(c.curve.u, c.curve.t);
      ADD_FAILURE() << "fitted";
    } catch (const expfit::CurveError& e) {
      EXPECT_EQ(e.point(), c.point);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
      // Callers may catch the base class, so the reason has to be contained in its what() as well.
      const std::invalid_argument& base = e;
      EXPECT_NE(std::string(base.what()).find(e.reason()), std::string::npos);
    }
  }
  // Rounding in the input within the allowance reads as 1.
  Sampled rounded = good;
  // Half the allowance above 1 must be accepted without an exception.
  rounded.t[0] = 1.0 + 0.5 * expfit::transmission_allowance;
  EXPECT_NO_THROW(expfit::fit(rounded.u, rounded.t));
}

TEST(GeneralFit, BadSettingsAreRefusedBeforeAnyFit) {
  // Starts from the default settings and applies one change, so that a row shows only what is
  // wrong in it. The parameter is generic because each lambda passed in has a type of its own.
  auto settings = [](auto change) {
    expfit::Settings s;
    change(s);
    return s;
  };
  const expfit::Quadrature four = expfit::gauss_legendre(4);
  const struct {
    const char* name;
    expfit::Settings settings;
    const char* says;
  } cases[] = {
      {"no levels", settings([](expfit::Settings& s) { s.terms.clear(); }), "terms is empty"},
      {"0 terms", settings([](expfit::Settings& s) { s.terms = {1, 0}; }), "level 2 must be 1 to 128, got 0"},
      {"129 terms", settings([](expfit::Settings& s) { s.terms = {129}; }), "got 129"},
      {"split of 3", settings([](expfit::Settings& s) {
         s.terms = {2, 3};
         s.rule = expfit::QuadratureRule::split_gauss_legendre;
       }), "level 2 has 3"},
      {"quadratures for fewer levels", settings([&](expfit::Settings& s) { s.quadratures = {four}; }),
       "1 quadratures for 5 levels"},
      {"a quadrature of another count", settings([&](expfit::Settings& s) {
         s.terms = {2};
         s.quadratures = {four};
       }), "4 samples for 2 terms"},
      {"a quadrature not adding up to 1", settings([&](expfit::Settings& s) {
         s.terms = {4};
         s.quadratures = {four};
         // The four weights added up to 1 before this. The first is about 0.174, so the sum is now
         // about 1.174 while the counts still match, and only the check of the sum can refuse it.
         s.quadratures[0].weights[0] *= 2.0;
       }), "add up to"},
      {"tolerance 0", settings([](expfit::Settings& s) { s.tolerance = 0.0; }), "tolerance must be positive"},
      {"tolerance NaN", settings([](expfit::Settings& s) { s.tolerance = NaN; }), "tolerance must be positive"},
      {"program's frame, other terms", settings([](expfit::Settings& s) {
         s = expfit::Settings::program();
         s.terms = {1, 2};
       }), "1, 2, 4, 8 and 16 terms"},
      {"program's frame, split", settings([](expfit::Settings& s) {
         s = expfit::Settings::program();
         s.rule = expfit::QuadratureRule::split_gauss_legendre;
       }), "its own weights"},
  };
  const Sampled c = Malkmus(60);
  // Each Curve only refers to the vectors of c, which therefore have to outlive the batch.
  const std::vector<expfit::Curve> batch(3, expfit::Curve{c.u, c.t});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      expfit::fit(c.u, c.t, k.settings);
      ADD_FAILURE() << "fitted";
    } catch (const expfit::CurveError&) {
      // CurveError is itself an invalid_argument, so it has to be caught before the base class.
      // Otherwise a complaint about the curve would pass for a refusal of the settings.
      ADD_FAILURE() << "a curve error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
    // Bad settings concern every curve alike, so fit_many has to throw them instead of storing a
    // failure for each curve, and it must do so before the first report of progress.
    bool progressed = false;
    const std::string many = MessageOf<std::invalid_argument>(
        [&] { expfit::fit_many(batch, k.settings, 2, [&](std::size_t, std::size_t) { progressed = true; }); });
    EXPECT_NE(many.find(k.says), std::string::npos) << many;
    EXPECT_FALSE(progressed);
  }
}

TEST(GeneralFit, ABatchEqualsOneByOne) {
  const Sampled band = Malkmus(100);
  Sampled saturated = band;
  saturated.t[40] = 0.0;
  Sampled bad = band;
  bad.t[10] = 2.0;
  // Eight points are fewer than the 16 that the default settings need, so this curve fails without
  // any single point being at fault.
  const Sampled few = Malkmus(8);
  // Good and bad curves are mixed, and the first returns at the end, so a failure in the middle
  // must neither stop the batch nor disturb the results after it.
  const std::vector<expfit::Curve> batch{{band.u, band.t}, {saturated.u, saturated.t}, {bad.u, bad.t},
                                         {few.u, few.t}, {band.u, band.t}};
  const auto outcomes = expfit::fit_many(batch, {}, 3);
  ASSERT_EQ(outcomes.size(), batch.size());
  for (std::size_t k = 0; k < batch.size(); ++k) {
    SCOPED_TRACE(k);
    try {
      // The single fit is the reference. If it throws, the batch must hold that same error at
      // index k; if it returns, the batch must hold a Fit with equal exponents and excluded
      // points.
      const expfit::Fit f = expfit::fit(batch[k].amount, batch[k].transmission);
      ASSERT_TRUE(std::holds_alternative<expfit::Fit>(outcomes[k]));
      EXPECT_EQ(std::get<expfit::Fit>(outcomes[k]).exponents(), f.exponents());
      EXPECT_EQ(std::get<expfit::Fit>(outcomes[k]).excluded(), f.excluded());
    } catch (const expfit::CurveError& e) {
      ASSERT_TRUE(std::holds_alternative<expfit::CurveError>(outcomes[k]));
      EXPECT_STREQ(std::get<expfit::CurveError>(outcomes[k]).what(), e.what());
    }
  }
  EXPECT_EQ(std::get<expfit::CurveError>(outcomes[2]).point(), 10u);
  EXPECT_EQ(std::get<expfit::CurveError>(outcomes[3]).point(), std::nullopt);
}

// One curve's results as the fit_many of shared amounts writes them.
struct Row {
  std::vector<double> exponents, errors, max_differences;
  std::vector<std::int32_t> iterations, figures;
  std::vector<std::uint8_t> constrained, converged, excluded;
  // The defaults describe a curve that was fitted: status 0, no level chosen, no level or point at
  // fault. Levels are numbered from 1, which leaves 0 free for none, while points are counted from
  // 0 and need -1.
  std::int32_t status = 0, chosen = 0, level = 0;
  std::int64_t point = -1;
};

// The row that an outcome of a curve of N points gives: what is not fitted
// NaN, 0 and -1 iterations, the figures no_figure, the point an index from
// 0 or -1.
Row RowOf(const expfit::Outcome& o, const expfit::Settings& s, std::size_t N) {
  std::size_t J = 0;
  // J counts the exponents of all levels together: 1, 2, 4, 8 and 16 terms make 31. It is the
  // width of one curve's row for exponents and flags, while errors, figures and iterations take
  // one cell for each level.
  for (int t : s.terms) J += static_cast<std::size_t>(t);
  const std::size_t L = s.terms.size();
  Row r{std::vector<double>(J, NaN), std::vector<double>(L, NaN), std::vector<double>(L, NaN),
        std::vector<std::int32_t>(L, -1), std::vector<std::int32_t>(L, expfit::no_figure),
        std::vector<std::uint8_t>(J, 0), std::vector<std::uint8_t>(L, 0), std::vector<std::uint8_t>(N, 0)};
  if (const auto* e = std::get_if<expfit::MathError>(&o)) {
    r.status = e->number();
    r.level = e->level();
    // MathError counts points from 1, so its point 1 becomes index 0 and a 0 becomes -1.
    // CurveError below already counts from 0 and needs no shift.
    r.point = e->point() - 1;
  }
  if (const auto* e = std::get_if<expfit::CurveError>(&o)) {
    r.status = expfit::curve_refused;
    if (e->point()) r.point = static_cast<std::int64_t>(*e->point());
  }
  const auto* f = std::get_if<expfit::Fit>(&o);
  if (f == nullptr) return r;
  // j runs on across the levels while m counts them. With 1, 2 and 4 terms the third level fills
  // cells 3 to 6. If a tolerance ended the fit early, the cells of the remaining levels keep the
  // values set above.
  std::size_t j = 0, m = 0;
  for (const expfit::Level& lv : f->levels()) {
    for (int t = 0; t < lv.terms(); ++t, ++j) {
      r.exponents[j] = lv.exponents()[static_cast<std::size_t>(t)];
      r.constrained[j] = lv.constrained()[static_cast<std::size_t>(t)];
    }
    r.errors[m] = lv.error();
    r.max_differences[m] = lv.max_difference();
    r.iterations[m] = lv.iterations();
    r.figures[m] = lv.figure();
    // The increment belongs to the last use of m in the loop; a line added after it would write
    // into the next level's cell.
    r.converged[m++] = lv.converged();
  }
  for (std::size_t i : f->excluded()) r.excluded[i] = 1;
  r.chosen = f->chosen().value_or(0);
  return r;
}

// A batch's rows in the caller's arrays, each filled with what no fit
// writes, so that a value left unwritten shows.
struct Rows {
  // The flags start at 7, which is neither false nor true. P starts at -2 because -1 already means
  // that no point is at fault.
  Rows(std::size_t n, std::size_t J, std::size_t L, std::size_t N)
      : K(n * J, -1.0), E(n * L, -1.0), D(n * L, -1.0), I(n * L, -1), F(n * L, -1), S(n, -1), H(n, -1), M(n, -1),
        P(n, -2), C(n * J, 7), V(n * L, 7), X(n * N, 7) {}
  expfit::BatchResults out() {
    // The members are matched by position, and this order differs from that of Row: the flags come
    // before status and figures here. Several arrays share an element type, so two swapped names
    // would still compile. The last entry captures this, so the object must stay in place until
    // the batch has ended.
    return {K, E, D, I, C, V, S, F, H, X, M, P, [this](std::size_t k, const expfit::Failure& e) {
              // One call at a time: no lock here.
              failed.emplace_back(k, std::visit([](const auto& x) { return std::string(x.what()); }, e));
            }};
  }
  // Row c as a Row, to compare with RowOf.
  Row row(std::size_t c, std::size_t J, std::size_t L, std::size_t N) const {
    // Cuts out row c of an array stored row after row, w cells wide: for c = 2 and w = 5 the cells
    // 10 to 14. The round brackets matter, as braces would make a vector holding the two
    // iterators.
    auto part = [](const auto& v, std::size_t c, std::size_t w) {
      return std::vector(v.begin() + static_cast<std::ptrdiff_t>(c * w), v.begin() + static_cast<std::ptrdiff_t>((c + 1) * w));
    };
    return {part(K, c, J), part(E, c, L), part(D, c, L), part(I, c, L), part(F, c, L), part(C, c, J),
            part(V, c, L), part(X, c, N), S[c], H[c], M[c], P[c]};
  }
  std::vector<double> K, E, D;
  std::vector<std::int32_t> I, F, S, H, M;
  std::vector<std::int64_t> P;
  std::vector<std::uint8_t> C, V, X;
  std::vector<std::pair<std::size_t, std::string>> failed;
};

void ExpectSameRow(const Row& got, const Row& want);

void ExpectSameBits(std::span<const double> a, std::span<const double> b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(SameBits(a[i], b[i])) << i << ": " << a[i] << " " << b[i];
}

void ExpectSameRow(const Row& got, const Row& want) {
  // The doubles go through the bitwise comparison because cells that were not fitted hold NaN,
  // which EXPECT_EQ on vectors would report as different even when both sides agree.
  ExpectSameBits(got.exponents, want.exponents);
  ExpectSameBits(got.errors, want.errors);
  ExpectSameBits(got.max_differences, want.max_differences);
  EXPECT_EQ(got.iterations, want.iterations);
  EXPECT_EQ(got.figures, want.figures);
  EXPECT_EQ(got.constrained, want.constrained);
  EXPECT_EQ(got.converged, want.converged);
  EXPECT_EQ(got.excluded, want.excluded);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.chosen, want.chosen);
  EXPECT_EQ(got.level, want.level);
  EXPECT_EQ(got.point, want.point);
}

TEST(GeneralFit, ABatchOfSharedAmountsWritesTheCallersArrays) {
  const Sampled band = Malkmus(60);
  const Sampled weak = Malkmus(60, 2e-3, 0.05);
  Sampled saturated = band;
  saturated.t[40] = 0.0;
  Sampled above = band;
  above.t[10] = 2.0;
  // No reading here is positive. In the general frame the curve is refused, and in the program's
  // frame it ends in a math_domain error, so the last checks of this test see both kinds of
  // failure.
  const std::vector<double> negative(60, -0.5);
  const std::vector<std::vector<double>> curves{band.t, saturated.t, above.t, weak.t, negative};
  const std::size_t N = band.u.size();
  std::vector<double> transmissions;
  // Laid out curve after curve: reading i of curve c lies at c * 60 + i.
  for (const auto& t : curves) transmissions.insert(transmissions.end(), t.begin(), t.end());
  const std::size_t n = curves.size();

  expfit::Settings tolerant;
  tolerant.tolerance = 1e-3;
  expfit::Settings split;
  // Unequal term counts, 24 exponents over 3 levels, so that an offset computed from the wrong
  // width lands in a visibly wrong cell.
  split.terms = {2, 6, 16};
  split.rule = expfit::QuadratureRule::split_gauss_legendre;
  const struct {
    const char* name;
    expfit::Settings settings;
  } cases[] = {{"general", {}}, {"a tolerance", tolerant}, {"2, 6 and 16 split", split},
               {"program's frame", expfit::Settings::program()}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<expfit::Curve> views;
    std::vector<Row> expected;
    std::vector<std::string> messages(n);
    for (const auto& t : curves) {
      views.push_back({band.u, t});
      // Taken before the push, this is the index the new row will get, so a message stored in a
      // handler belongs to the same curve.
      const std::size_t c = expected.size();
      try {
        // Fitting the curves one at a time gives the reference rows. A thrown error is turned into
        // an Outcome, so that successes and failures pass through the same RowOf.
        expected.push_back(RowOf(expfit::fit(band.u, t, k.settings), k.settings, N));
      } catch (const expfit::MathError& e) {
        expected.push_back(RowOf(e, k.settings, N));
        messages[c] = e.what();
      } catch (const expfit::CurveError& e) {
        expected.push_back(RowOf(e, k.settings, N));
        messages[c] = e.what();
      }
    }
    const auto outcomes = expfit::fit_many(views, k.settings, 2);
    const std::size_t J = expected[0].exponents.size(), L = expected[0].errors.size();
    // One thread and several must write identical arrays.
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      // Shared amounts, and each curve with its own (the same) amounts.
      Rows shared(n, J, L, N), own(n, J, L, N);
      std::size_t calls = 0;
      expfit::fit_many(band.u, transmissions, k.settings, shared.out(), threads,
                       [&](std::size_t done, std::size_t total) {
                         EXPECT_EQ(total, n);
                         // The counter has no lock, and each call must report exactly one more
                         // than the last. This holds only if progress is reported one call at a
                         // time and in ascending order.
                         EXPECT_EQ(done, ++calls);
                       });
      EXPECT_EQ(calls, n);
      expfit::fit_many(views, k.settings, own.out(), threads);
      for (Rows* rows : {&shared, &own}) {
        // With several threads the failures may arrive in any order; sorting by curve index makes
        // the list comparable with the expected one, which is built in ascending order.
        std::sort(rows->failed.begin(), rows->failed.end());
        std::vector<std::pair<std::size_t, std::string>> failed;
        for (std::size_t c = 0; c < n; ++c)
          if (expected[c].status != 0) failed.emplace_back(c, messages[c]);
        EXPECT_EQ(rows->failed, failed);
        for (std::size_t c = 0; c < n; ++c) {
          SCOPED_TRACE(c);
          // Each row is compared twice, with the single fit and with the outcome of the batch that
          // returns a vector, so the ways of fitting a curve are tied to one another.
          ExpectSameRow(rows->row(c, J, L, N), expected[c]);
          ExpectSameRow(rows->row(c, J, L, N), RowOf(outcomes[c], k.settings, N));
        }
      }
      // A field left empty is not wanted: the others are the same.
      std::vector<double> K2(n * J);
      expfit::fit_many(band.u, transmissions, k.settings, {.exponents = K2}, threads);
      // This includes the NaN rows of the failed curves, so asking for fewer results must not
      // change how a failure is written either.
      ExpectSameBits(K2, shared.K);
    }
    if (k.settings.frame == expfit::Frame::general) {
      EXPECT_EQ(expected[2].status, expfit::curve_refused);
      EXPECT_EQ(expected[4].status, expfit::curve_refused);
    } else {
      EXPECT_EQ(expected[4].status, expfit::math_domain);
    }
  }
}

TEST(GeneralFit, ABatchOfSharedAmountsRefusesWrongSizesBeforeFitting) {
  const Sampled c = Malkmus(20);
  std::vector<double> two_curves(c.t);
  two_curves.insert(two_curves.end(), c.t.begin(), c.t.end());
  // Sizes for two curves under the default settings: 31 exponents each make 62, and 5 levels each
  // make 10. The array called wrong is one cell too long.
  std::vector<double> exponents(2 * 31), wrong(2 * 31 + 1), levels(2 * 5);
  std::vector<std::int32_t> status(3);
  // Five cells are the flags of one curve only. The same array is also passed as excluded, where
  // two curves of 20 points need 40.
  std::vector<std::uint8_t> converged(5);
  std::vector<std::int64_t> point(1);
  // Rows that name several arrays give the right size to all but one, so the message must come
  // from the array meant.
  const struct {
    const char* name;
    std::span<const double> amount, transmissions;
    expfit::BatchResults out;
    const char* says;
  } cases[] = {
      {"no amounts", {}, two_curves, {}, "amount is empty"},
      {"part of a curve", c.u, std::span(two_curves).first(30), {}, "not a whole number of curves of 20 points"},
      {"exponents", c.u, two_curves, {.exponents = wrong}, "exponents holds 63 values, expected 62 (2 curves x 31)"},
      {"errors by terms", c.u, two_curves, {.errors = exponents}, "errors holds 62 values, expected 10 (2 curves x 5)"},
      {"status", c.u, two_curves, {.exponents = exponents, .errors = levels, .status = status},
       "status holds 3 values, expected 2"},
      {"converged of one curve", c.u, two_curves, {.converged = converged}, "converged holds 5 values, expected 10"},
      {"excluded by levels", c.u, two_curves, {.excluded = converged}, "excluded holds 5 values, expected 40"},
      {"point of one curve", c.u, two_curves, {.point = point}, "point holds 1 values, expected 2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A wrong size has to be found before any work is done, so the progress callback must not have
    // run by the time the exception arrives.
    bool progressed = false;
    try {
      expfit::fit_many(k.amount, k.transmissions, {}, k.out, 2, [&](std::size_t, std::size_t) { progressed = true; });
      ADD_FAILURE() << "fitted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
    EXPECT_FALSE(progressed);
  }
  // Curves of their own amounts: the points excluded need one length.
  const std::vector<expfit::Curve> curves{{c.u, c.t}, {std::span(c.u).first(19), std::span(c.t).first(19)}};
  std::vector<std::uint8_t> excluded(2 * 20);
  try {
    expfit::fit_many(curves, {}, {.excluded = excluded}, 2);
    ADD_FAILURE() << "fitted";
  } catch (const std::invalid_argument& e) {
    // Curves are counted from 0 in this message, so curve 1 is the second, shorter one.
    EXPECT_STREQ(e.what(), "fit_many: excluded needs curves of one length; curve 1 has 19 points, not 20");
  }
}

TEST(GeneralFit, AFitBuiltAgainFromWhatItShows) {
  const Sampled c = Malkmus(60);
  Sampled s = c;
  // The saturated last point and the tolerance below make sure that excluded and chosen are both
  // filled, so the rebuilt fit has to carry them over too.
  s.t[59] = 0.0;
  expfit::Settings settings;
  settings.tolerance = 1e-3;
  const expfit::Fit f = expfit::fit(s.u, s.t, settings);
  // Uses nothing but what a Level shows through its public methods. The views are copied into
  // vectors, because the constructor takes values of its own.
  auto copy = [](const expfit::Level& L) {
    return expfit::Level(L.number(), {L.exponents().begin(), L.exponents().end()},
                         {L.weights().begin(), L.weights().end()}, {L.samples().begin(), L.samples().end()}, L.error(),
                         L.max_difference(), L.iterations(), L.converged(), L.constrained());
  };
  std::vector<expfit::Level> levels;
  for (const expfit::Level& L : f.levels()) levels.push_back(copy(L));
  const expfit::Fit g(levels, f.settings(), f.excluded(), f.chosen());
  EXPECT_EQ(g.exponents(), f.exponents());
  EXPECT_EQ(g.figures(), f.figures());
  EXPECT_EQ(g.excluded(), f.excluded());
  EXPECT_EQ(g.chosen(), f.chosen());
  // The transmission is computed afresh from the copied exponents and weights; equal bits mean
  // that the level holds no hidden state that the copy has lost.
  EXPECT_TRUE(SameBits(g.level(2).transmission(0.3), f.level(2).transmission(0.3)));

  // States that no fit has.
  const expfit::Level& L = f.level(2);
  const std::vector<double> k(L.exponents().begin(), L.exponents().end());
  const std::vector<double> w(L.weights().begin(), L.weights().end());
  const std::vector<double> g2(L.samples().begin(), L.samples().end());
  // Two flags, for the two terms of level 2, which serves as the sound pattern that each case
  // below spoils in one place.
  const std::vector<bool> yes(2, true);
  auto level = [&](int number, std::vector<double> kk, std::vector<double> ww, std::vector<double> gg, double error,
                   double largest, int iterations, bool converged, std::vector<bool> constrained) {
    // Returns a function that builds the level later, when MessageOf calls it. Capturing by value
    // is necessary: the parameters are gone by then, and references to them would dangle.
    return [=] { expfit::Level(number, kk, ww, gg, error, largest, iterations, converged, constrained); };
  };
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;
  } levelCases[] = {
      {"number 0", level(0, k, w, g2, 0.1, 0.1, 10, true, yes),
       "expfit: not a level of a fit: its number is 0, levels are numbered from 1"},
      {"no exponents", level(2, {}, {}, {}, 0.1, 0.1, 10, true, {}),
       "expfit: not a level of a fit: 0 exponents, a level has 1 to 128"},
      {"fewer weights", level(2, k, {0.5}, g2, 0.1, 0.1, 10, true, yes),
       "expfit: not a level of a fit: 2 exponents but 1 weights, 2 samples and 2 constrained flags"},
      {"NaN exponent", level(2, {NaN, 1.0}, w, g2, 0.1, 0.1, 10, true, yes),
       "expfit: not a level of a fit: exponent 0 is NaN"},
      {"NaN error", level(2, k, w, g2, NaN, 0.1, 10, true, yes), "expfit: not a level of a fit: its error is nan"},
      {"negative error", level(2, k, w, g2, -1.0, 0.1, 10, true, yes), "expfit: not a level of a fit: its error is -1"},
      {"NaN difference", level(2, k, w, g2, 0.1, NaN, 10, true, yes),
       "expfit: not a level of a fit: its largest difference is nan"},
      {"sample 1", level(2, k, w, {0.2, 1.0}, 0.1, 0.1, 10, true, yes),
       "expfit: not a level of a fit: sample 1 is 1, not inside (0, 1)"},
      {"weight 0", level(2, k, {0.0, 1.0}, g2, 0.1, 0.1, 10, true, yes), "expfit: not a level of a fit: weight 0 is 0"},
      {"-1 iterations", level(2, k, w, g2, 0.1, 0.1, -1, true, yes), "expfit: not a level of a fit: -1 iterations"},
      {"stopped by the cap without iterations", level(2, k, w, g2, 0.1, 0.1, 0, false, yes),
       "expfit: not a level of a fit: stopped by the cap without iterations"},
      {"exponent 0 constrained", level(2, {0.0, 1.0}, w, g2, 0.1, 0.1, 10, true, yes),
       "expfit: not a level of a fit: exponent 0 is 0 and constrained"},
  };
  for (const auto& bad : levelCases) {
    SCOPED_TRACE(bad.name);
    EXPECT_EQ(MessageOf<std::invalid_argument>(bad.make), bad.says);
  }
  std::vector<expfit::Level> swapped = levels;
  std::swap(swapped[0], swapped[1]);
  // Leaves three of the four fitted levels. Fewer levels than the settings ask for make sense only
  // if a tolerance ended the fit, and then one must be chosen.
  std::vector<expfit::Level> fewer(levels.begin(), levels.end() - 1);
  // Each row passes the parts of the sound fit f and breaks one relation between them. The lambdas
  // capture by reference, which works because they run inside this test while those objects live.
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;
  } fitCases[] = {
      {"levels out of order", [&] { expfit::Fit(swapped, f.settings(), f.excluded(), f.chosen()); },
       "expfit: not a fit: level 2 at place 1"},
      {"no levels", [&] { expfit::Fit({}, f.settings()); }, "expfit: not a fit: 0 levels for settings of 5"},
      {"chosen without a tolerance", [&] { expfit::Fit(levels, expfit::Settings{}, f.excluded(), f.chosen()); },
       "expfit: not a fit: a chosen level without a tolerance"},
      {"stopped but none chosen", [&] { expfit::Fit(fewer, f.settings(), f.excluded()); },
       "expfit: not a fit: fewer levels than the settings, but none chosen"},
      {"chosen but not the last", [&] { expfit::Fit(levels, f.settings(), f.excluded(), 1); },
       "expfit: not a fit: level 1 chosen, but the last fitted is 4"},
      {"excluded not ascending", [&] { expfit::Fit(levels, f.settings(), {5, 3}, f.chosen()); },
       "expfit: not a fit: the excluded points are not ascending"},
      {"excluded in the program's frame",
       [&] {
         const expfit::Fit p = expfit::fit(c.u, c.t, expfit::Settings::program());
         expfit::Fit(p.levels(), p.settings(), {3});
       },
       "expfit: not a fit: points excluded in the program's frame"},
  };
  for (const auto& bad : fitCases) {
    SCOPED_TRACE(bad.name);
    EXPECT_EQ(MessageOf<std::invalid_argument>(bad.make), bad.says);
  }
}

}  // namespace

TEST(GeneralFit, ThePlanIsWhatAFitResolves) {
  const Sampled c = Malkmus(60);
  expfit::Settings split;
  split.terms = {2, 6};
  split.rule = expfit::QuadratureRule::split_gauss_legendre;
  for (const expfit::Settings& s : {expfit::Settings{}, split, expfit::Settings::program()}) {
    const std::vector<expfit::Quadrature> levels = expfit::plan(s);
    const expfit::Fit f = expfit::fit(c.u, c.t, s);
    ASSERT_EQ(levels.size(), f.levels().size());
    for (std::size_t m = 0; m < levels.size(); ++m) {
      // The form with four iterators also compares the lengths, and SameBits as the predicate
      // demands that plan and fit give identical samples, not merely close ones.
      EXPECT_TRUE(std::equal(levels[m].samples.begin(), levels[m].samples.end(), f.levels()[m].samples().begin(),
                             f.levels()[m].samples().end(), SameBits)) << m;
      EXPECT_TRUE(std::equal(levels[m].weights.begin(), levels[m].weights.end(), f.levels()[m].weights().begin(),
                             f.levels()[m].weights().end(), SameBits)) << m;
    }
  }
  // Copies the settings with the split rule and changes only the count, so the refusal must come
  // from the odd number of terms, and from plan itself without any curve.
  expfit::Settings odd = split;
  odd.terms = {3};
  try {
    expfit::plan(odd);
    ADD_FAILURE() << "an odd split grid planned";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("even number of terms"), std::string::npos) << e.what();
  }
}

TEST(GeneralFit, RandomCurvesKeepEveryPromise) {
  // Step-like decreasing curves, at random term counts and quadratures: the
  // exponents ascending, every level never worse than the one before unless
  // it says so, converged only at a stationary point.
  std::mt19937_64 gen(20270102);
  // Keeps the top 53 bits and scales them by 2^-53, which gives a double from 0 up to but not
  // including 1. Because the standard fixes the output of mt19937_64 but not that of its
  // distributions, doing this by hand keeps the draws independent of the library.
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1p-53); };
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    // Gives 20 to 60 points, more than the 16 terms that a level below can have at most, so no
    // curve is refused for being too short.
    const int n = 20 + static_cast<int>(gen() % 41);
    Sampled c{Amounts(n, 1e-3, 1e3), {}};
    const int steps = 1 + static_cast<int>(gen() % 4);
    std::vector<double> at(static_cast<std::size_t>(steps)), drop(static_cast<std::size_t>(steps));
    for (int s = 0; s < steps; ++s) {
      // The steps lie between 0.01 and 100, well inside the amounts from 1e-3 to 1e3, so the curve
      // is level at both ends.
      at[static_cast<std::size_t>(s)] = std::pow(10.0, uniform(-2.0, 2.0));
      drop[static_cast<std::size_t>(s)] = uniform(0.05, 0.3);
    }
    for (double u : c.u) {
      double t = 1.0;
      // Each step takes half its drop at u equal to its place. The eighth power makes it steep: at
      // twice that amount 256/257 of the drop is already gone.
      for (int s = 0; s < steps; ++s)
        t -= drop[static_cast<std::size_t>(s)] / (1.0 + std::pow(at[static_cast<std::size_t>(s)] / u, 8.0));
      // Four drops of up to 0.3 can add up to more than 1 and push t below 0. The floor keeps the
      // readings positive, so no point is left out.
      c.t.push_back(std::max(t, 1e-6));
    }
    expfit::Settings s;
    s.terms.clear();
    // Counts are even, 2 to 16, so either rule can be used. They are drawn independently, so a
    // level may have fewer terms than the one before it; ExpectSound then accepts a larger error
    // only if the level says that it is worse.
    for (int m = 0, levels = 1 + static_cast<int>(gen() % 4); m < levels; ++m) s.terms.push_back(2 * (1 + static_cast<int>(gen() % 8)));
    if (gen() % 2) s.rule = expfit::QuadratureRule::split_gauss_legendre;
    const expfit::Fit f = expfit::fit(c.u, c.t, s);
    ExpectSound(f);
  }
}
