// The public API over the refinement engine: settings checked and resolved,
// curves checked, each frame's starting exponents and bounds, and the Level
// and Fit that show the result.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "crmath.h"
#include "engine.h"
#include "expfit/expfit.h"
#include "figure.h"
#include "levels.h"
#include "method.h"
#include "nodes.h"
#include "plan.h"
#include "text.h"
#include "weights.h"

namespace expfit {

namespace {

// First index of the program's level m in its 1-based tables.
int firstIndex(int m) { return 1 << (m - 1); }

// Has to run before firstIndex in the per-level accessors: a level below 1 would shift by a
// negative count, and one above level_count would point past the tables.
void checkLevel(int m) {
  if (m < 1 || m > level_count)
    throw std::out_of_range("expfit: level " + std::to_string(m) + " does not exist (levels are 1 to 5)");
}

const std::vector<int>& programTerms() {
  static const std::vector<int> terms{1, 2, 4, 8, 16};
  return terms;
}

// Per term: whether its exponential changes by at least constrained_change
// between the smallest and the largest amount u0 < u1.
std::vector<bool> constrainedTerms(std::span<const double> k, double u0, double u1) {
  std::vector<bool> c(k.size());
  // The difference is near 0 both when k is so small that neither exponential has dropped and when
  // k is so large that both have vanished. The explicit zero test keeps the flag in line with
  // Level's constructor, which refuses a zero exponent marked constrained.
  for (std::size_t j = 0; j < k.size(); ++j)
    c[j] = k[j] != 0.0 && crmath::cr_exp(-(k[j] * u0)) - crmath::cr_exp(-(k[j] * u1)) >= constrained_change;
  return c;
}

// Without a tolerance no level passes, so the fit runs through all its levels. The fitting loops
// and Fit's constructor share this test, so a level chosen by the one is accepted by the other.
bool withinTolerance(const Settings& s, const Level& L) {
  if (!s.tolerance) return false;
  const double measured = s.measure == Measure::error ? L.error() : L.max_difference();
  return measured <= *s.tolerance;
}

// Takes an index from 0 and names it from 1, so index 0 becomes "level 1".
std::string levelName(std::size_t m) { return "level " + std::to_string(m + 1); }

}  // namespace

std::string_view version() noexcept { return EXPFIT_VERSION_STRING; }

std::span<const double, total_terms> weights() noexcept {
  return std::span<const double, total_terms>(WGT + 1, total_terms);
}

std::span<const double> weights(int level) {
  checkLevel(level);
  // A level's first index is also its number of entries: level 4 starts at index 8 and covers 8 to
  // 15. The nodes are laid out in the same way.
  return std::span<const double>(WGT + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

std::span<const double, total_terms> nodes() noexcept {
  return std::span<const double, total_terms>(GLNODE + 1, total_terms);
}

std::span<const double> nodes(int level) {
  checkLevel(level);
  return std::span<const double>(GLNODE + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

// The base class is initialised before the members, so the message has already copied the reason
// when reason_ moves it away.
CurveError::CurveError(std::string reason, std::optional<std::size_t> point)
    // The index is the caller's, from 0; MathError's points count from 1, as
    // the program's tables do, so the message names which one it gives.
    : std::invalid_argument("expfit: " + (point ? "the point at index " + std::to_string(*point) + ": " : std::string()) +
                            reason),
      reason_(std::move(reason)),
      point_(point) {}

Settings Settings::program() {
  Settings s;
  s.frame = Frame::program;
  return s;
}

namespace {
// Declared ahead because Fit's constructor calls it with a null plan, which checks the settings
// without storing any quadrature.
void checkSettings(const Settings& s, Plan* p);
}  // namespace

// ---- Level and Fit ----

Level::Level(int number, std::vector<double> exponents, std::vector<double> weights, std::vector<double> samples,
             double error, double max_difference, int iterations, bool converged, std::vector<bool> constrained)
    : number_(number),
      exponents_(std::move(exponents)),
      weights_(std::move(weights)),
      samples_(std::move(samples)),
      error_(error),
      max_difference_(max_difference),
      iterations_(iterations),
      converged_(converged),
      constrained_(std::move(constrained)) {
  // The checks read the members, not the parameters, because the vectors passed in have been moved
  // from by now.
  auto refuse = [&](const std::string& why) {
    throw std::invalid_argument("expfit: not a level of a fit: " + why);
  };
  if (number_ < 1) refuse("its number is " + std::to_string(number_) + ", levels are numbered from 1");
  const std::size_t n = exponents_.size();
  if (n < 1 || n > static_cast<std::size_t>(max_level_terms))
    refuse(std::to_string(n) + " exponents, a level has 1 to " + std::to_string(max_level_terms));
  // The sizes must agree before the loop below, which indexes all four vectors with the one count
  // n.
  if (weights_.size() != n || samples_.size() != n || constrained_.size() != n)
    refuse(std::to_string(n) + " exponents but " + std::to_string(weights_.size()) + " weights, " +
           std::to_string(samples_.size()) + " samples and " + std::to_string(constrained_.size()) +
           " constrained flags");
  for (std::size_t j = 0; j < n; ++j) {
    if (std::isnan(exponents_[j])) refuse("exponent " + std::to_string(j) + " is NaN");
    // Written as a negated test because NaN fails any ordered comparison; the plain opposite, a
    // test for weights at or below 0, would let NaN through. The sample, error and difference
    // checks use the same form.
    if (!(weights_[j] > 0.0 && std::isfinite(weights_[j])))
      refuse("weight " + std::to_string(j) + " is " + shown(weights_[j]));
    if (!(samples_[j] > 0.0 && samples_[j] < 1.0))
      refuse("sample " + std::to_string(j) + " is " + shown(samples_[j]) + ", not inside (0, 1)");
    if (exponents_[j] == 0.0 && constrained_[j]) refuse("exponent " + std::to_string(j) + " is 0 and constrained");
  }
  if (!(error_ >= 0.0)) refuse("its error is " + shown(error_));
  if (!(max_difference_ >= 0.0)) refuse("its largest difference is " + shown(max_difference_));
  if (iterations_ < 1 || iterations_ > iteration_cap)
    refuse(std::to_string(iterations_) + " iterations, a level runs 1 to " + std::to_string(iteration_cap));
  // Stopping short of the cap is accepted only with convergence. Reaching the cap is accepted
  // either way, since a level may converge on its very last iteration.
  if (!converged_ && iterations_ != iteration_cap)
    refuse("not converged after " + std::to_string(iterations_) + " iterations, fewer than the cap");
  // The program's figure: SUMSQ = ERMS * ERMS + 0.0 divided by 30.
  figure_ = IRMSOF(error_ * error_ + 0.0, 30);
}

// Sums weight times exp(-k u) over the terms, in index order; another order could change the last
// bits of the result. At u = 0 and with finite exponents each exponential is 1, so the result is
// the sum of the weights.
double Level::transmission(double u) const noexcept {
  double T = 0.0;
  for (std::size_t l = 0; l < exponents_.size(); ++l) T = crmath::cr_exp(-(exponents_[l] * u)) * weights_[l] + T;
  return T;
}

// Repeats on the finished parts the rules that the fitting loops follow, so a Fit assembled from
// parts elsewhere must meet them as well. The settings are checked first because the later checks
// index settings_.terms and rely on the tolerance being valid.
Fit::Fit(std::vector<Level> levels, Settings settings, std::vector<std::size_t> excluded, std::optional<int> chosen)
    : levels_(std::move(levels)), settings_(std::move(settings)), excluded_(std::move(excluded)), chosen_(chosen) {
  auto refuse = [&](const std::string& why) { throw std::invalid_argument("expfit: not a fit: " + why); };
  checkSettings(settings_, nullptr);
  const std::size_t asked = settings_.terms.size();
  if (levels_.empty() || levels_.size() > asked)
    refuse(std::to_string(levels_.size()) + " levels for settings of " + std::to_string(asked));
  for (std::size_t m = 0; m < levels_.size(); ++m) {
    if (levels_[m].number() != static_cast<int>(m + 1))
      refuse("level " + std::to_string(levels_[m].number()) + " at place " + std::to_string(m + 1));
    if (levels_[m].terms() != settings_.terms[m])
      refuse(levelName(m) + " has " + std::to_string(levels_[m].terms()) + " terms, the settings " +
             std::to_string(settings_.terms[m]));
  }
  const int last = static_cast<int>(levels_.size());
  // A chosen level means that fitting stopped there, so it must be the last one present. With five
  // levels asked for and three fitted, chosen must be 3 and level 3 must be within the tolerance;
  // with nothing chosen, all five must be present.
  if (chosen_) {
    if (!settings_.tolerance) refuse("a chosen level without a tolerance");
    if (*chosen_ != last) refuse("level " + std::to_string(*chosen_) + " chosen, but the last fitted is " +
                                 std::to_string(last));
    if (!withinTolerance(settings_, levels_.back())) refuse("the chosen level is not within the tolerance");
  } else if (levels_.size() != asked) {
    refuse("fewer levels than the settings, but none chosen");
  }
  // Strictly ascending, so a repeated index is refused too.
  for (std::size_t i = 0; i < excluded_.size(); ++i)
    if (i > 0 && !(excluded_[i] > excluded_[i - 1])) refuse("the excluded points are not ascending");
  if (settings_.frame == Frame::program && !excluded_.empty()) refuse("points excluded in the program's frame");
  // Joins the levels' exponents in level order. For levels of 1, 2 and 4 terms, the third level's
  // exponents start at offset 3.
  for (const Level& L : levels_) exponents_.insert(exponents_.end(), L.exponents().begin(), L.exponents().end());
}

// Returns a reference into levels_, so it is valid only as long as this Fit lives and is not
// assigned to.
const Level& Fit::level(int m) const& {
  if (m < 1 || m > static_cast<int>(levels_.size()))
    throw std::out_of_range("expfit: level " + std::to_string(m) + " is not in the fit (levels 1 to " +
                            std::to_string(levels_.size()) + ")");
  return levels_[static_cast<std::size_t>(m - 1)];
}

// On a temporary Fit the level is returned by value, since a reference into it would dangle once
// the full expression ends. The cast picks the const& overload, which also does the range check.
Level Fit::level(int m) && { return static_cast<const Fit&>(*this).level(m); }

std::vector<std::int32_t> Fit::figures() const {
  std::vector<std::int32_t> f;
  f.reserve(levels_.size());
  for (const Level& L : levels_) f.push_back(L.figure());
  return f;
}

// ---- Settings ----

namespace {

// Checks the settings; with p, also resolves them into it.
void checkSettings(const Settings& s, Plan* p) {
  auto refuse = [](const std::string& why) { throw std::invalid_argument("expfit: settings: " + why); };
  // The negated test refuses NaN as well as 0 and negative values. Infinity passes, and then the
  // first level is always within tolerance and ends the fit.
  if (s.tolerance && !(*s.tolerance > 0.0))
    refuse("tolerance must be positive, got " + shown(*s.tolerance));
  // This branch returns before the general rules below, so the program's frame accepts just its
  // one list of terms. Its quadratures are copied from the fixed tables instead of being computed.
  if (s.frame == Frame::program) {
    if (s.terms != programTerms()) refuse("the program's frame has levels of 1, 2, 4, 8 and 16 terms");
    if (!s.quadratures.empty() || s.rule != QuadratureRule::gauss_legendre)
      refuse("the program's frame has its own weights: no rule or quadratures");
    if (p == nullptr) return;
    for (int m = 1; m <= level_count; ++m) {
      const auto g = nodes(m);
      const auto w = weights(m);
      p->levels.push_back(Quadrature{{g.begin(), g.end()}, {w.begin(), w.end()}});
    }
    p->largest_terms = max_terms;
    return;
  }
  // An empty list must be refused here, because the largest element taken at the end would
  // otherwise be read from an empty range.
  if (s.terms.empty()) refuse("terms is empty");
  for (std::size_t m = 0; m < s.terms.size(); ++m)
    if (s.terms[m] < 1 || s.terms[m] > max_level_terms)
      refuse("terms of " + levelName(m) + " must be 1 to " + std::to_string(max_level_terms) + ", got " +
             std::to_string(s.terms[m]));
  // Quadratures given by the caller take precedence: in this branch the rule is not looked at.
  if (!s.quadratures.empty()) {
    if (s.quadratures.size() != s.terms.size())
      refuse(std::to_string(s.quadratures.size()) + " quadratures for " + std::to_string(s.terms.size()) +
             " levels");
    for (std::size_t m = 0; m < s.terms.size(); ++m) {
      const Quadrature& q = s.quadratures[m];
      if (q.samples.size() != static_cast<std::size_t>(s.terms[m]))
        refuse("the quadrature of " + levelName(m) + " has " + std::to_string(q.samples.size()) +
               " samples for " + std::to_string(s.terms[m]) + " terms");
      try {
        // Called even without a plan, since this call is what validates the samples and weights.
        // Its exception is caught and thrown again with the level's name in front.
        Quadrature checked = quadrature(q.samples, q.weights);
        if (p != nullptr) p->levels.push_back(std::move(checked));
      } catch (const std::invalid_argument& e) {
        refuse(levelName(m) + ": " + e.what());
      }
    }
  } else {
    for (std::size_t m = 0; m < s.terms.size(); ++m) {
      // Any odd count is refused, so a list of terms that begins with 1 cannot be used with the
      // split grid.
      if (s.rule == QuadratureRule::split_gauss_legendre && s.terms[m] % 2 != 0)
        refuse("the split grid needs an even number of terms, " + levelName(m) + " has " +
               std::to_string(s.terms[m]));
      if (p != nullptr)
        p->levels.push_back(s.rule == QuadratureRule::gauss_legendre ? gauss_legendre(s.terms[m])
                                                                     : split_gauss_legendre(s.terms[m]));
    }
  }
  if (p != nullptr) p->largest_terms = *std::max_element(s.terms.begin(), s.terms.end());
}

}  // namespace

// The plan's levels are in the order of settings.terms, and fitting takes the plan by const
// reference, so one plan can serve many curves without the settings being checked and the
// quadratures built again for each.
Plan makePlan(const Settings& s) {
  Plan p;
  checkSettings(s, &p);
  p.settings = s;
  return p;
}

// ---- The two frames ----

namespace {

Fit fitProgram(const Plan& plan, std::span<const double> amount, std::span<const double> transmission) {
  if (amount.size() != static_cast<std::size_t>(NPTS) || transmission.size() != static_cast<std::size_t>(NPTS))
    throw CurveError("the program's frame fits 60 points, got " + std::to_string(amount.size()) +
                         " amounts and " + std::to_string(transmission.size()) + " transmissions",
                     std::nullopt);
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
  // The tables count from 1, so the curve is copied one place up and entry 0 stays 0. Points and
  // refine then get pointers to entry 1 and count from 0.
  std::copy(amount.begin(), amount.end(), UAMT + 1);
  std::copy(transmission.begin(), transmission.end(), TRANS + 1);
  double KABS[NTERM + 1] = {};
  const Points P{UAMT + 1, TRANS + 1, NPTS};
  const Kernels& K = fastestKernels();
  Workspace W;
  std::vector<Level> levels;
  std::optional<int> chosen;
  for (int m = 1; m <= NLEV; ++m) {
    const int NBEG = firstIndex(m);
    // Each level's start comes from the curve alone and not from the level before. The exponents
    // lie in KABS from NBEG on, and NBEG is also their number: level 3 uses entries 4 to 7.
    KSTART(UAMT, TRANS, NBEG, KABS);
    const LevelRules R{m, NBEG, WGT + NBEG, KMAX, zero_exponent};
    double error = 0.0;
    int iterations = 0;
    const Refinement r = refine(K, P, R, W, KABS + NBEG, error, iterations);
    const std::span<const double> k(KABS + NBEG, static_cast<std::size_t>(NBEG));
    const Quadrature& q = plan.levels[static_cast<std::size_t>(m - 1)];
    // maxDifference is not given the exponents, so it depends on what refine left in W and must be
    // called before W is used for another refinement.
    levels.emplace_back(m, std::vector<double>(k.begin(), k.end()), q.weights, q.samples, error,
                        maxDifference(P, R, W), iterations, r.converged, constrainedTerms(k, UAMT[1], UAMT[NPTS]));
    if (withinTolerance(plan.settings, levels.back())) {
      chosen = m;
      break;
    }
  }
  return Fit(std::move(levels), plan.settings, {}, chosen);
}

// The general frame's starting exponents of a level of n terms on the
// points P, the program's rule on any number of points: term j from the
// single exponential through the point at the same fraction of the curve as
// the program's start_middle + start_reach (n - 1 - 2j) / n of its 60 (on 60
// points and n a power of two up to 32, exactly the program's points), each
// at least 5^(1/n) times its lower neighbour, none below 0.
void generalStart(const Points& P, int n, double* k) {
  const double spread = startSpread(n);
  // The fractions (n - 1 - 2j) / n lie symmetrically about start_middle: for n = 4 they are 3/4,
  // 1/4, -1/4 and -3/4 of start_reach.
  for (int j = 0; j < n; ++j) {
    const double place = P.n * (start_middle + static_cast<double>(start_reach) * (n - 1 - 2 * j) / n) /
                         static_cast<double>(point_count);
    // Rounds half up to a point counted from 1, keeps it on the curve, then turns it into an index
    // from 0: a place of 22.5 becomes point 23, index 22.
    const int i = std::clamp(static_cast<int>(std::floor(place + 0.5)), 1, P.n) - 1;
    // Solves t = exp(-k u) for k. A transmission slightly above 1 gives a negative k, which the
    // next line raises to 0. After a term at 0 the spread asks for no more than 0, so several
    // leading terms can be 0.
    double kj = -(crmath::cr_log(P.t[i]) / P.u[i]);
    if (!(kj >= 0.0)) kj = 0.0;
    if (j > 0 && spread * k[j - 1] >= kj) kj = spread * k[j - 1];
    k[j] = kj;
  }
}

// k(g) of the previous level interpolated linearly at the samples g of the
// next, and held at its end values beyond its first and last sample.
void interpolatedStart(std::span<const double> kp, std::span<const double> gp, std::span<const double> g,
                       double* k) {
  // The interval index a only moves forward, which relies on both sample lists being ascending.
  std::size_t a = 0;
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (a + 1 < gp.size() && gp[a + 1] <= g[j]) ++a;
    if (g[j] <= gp.front()) {
      k[j] = kp.front();
    } else if (a + 1 >= gp.size()) {
      k[j] = kp.back();
    } else {
      // Here gp[a] <= g[j] < gp[a + 1], so the divisor is positive. With gp of 0.2 and 0.8, kp of
      // 1 and 4 and g of 0.35, f is 0.25 and k becomes 1.75.
      const double f = (g[j] - gp[a]) / (gp[a + 1] - gp[a]);
      k[j] = kp[a] + f * (kp[a + 1] - kp[a]);
    }
    if (j > 0 && k[j] < k[j - 1]) k[j] = k[j - 1];
  }
}

// Treats the previous level's weights as widths laid end to end from 0, each holding one exponent.
// Weights of 0.5 and 0.5 with samples 0.1, 0.4, 0.6 and 0.9 give kp[0] twice, then kp[1] twice. A
// sample on a boundary takes the next step, and the last step holds for anything beyond, even if
// the rounded weights sum to less than 1.
void stepStart(std::span<const double> kp, std::span<const double> wp, std::span<const double> g, double* k) {
  std::size_t i = 0;
  double upper = wp[0];
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (i + 1 < kp.size() && g[j] >= upper) upper += wp[++i];
    k[j] = kp[i];
  }
}

Fit fitGeneral(const Plan& plan, std::span<const double> amount, std::span<const double> transmission) {
  if (amount.size() != transmission.size())
    throw CurveError(std::to_string(amount.size()) + " amounts but " + std::to_string(transmission.size()) +
                         " transmissions",
                     std::nullopt);
  std::vector<std::size_t> excluded;
  std::vector<int> number;  // of each usable point, from 1 in the curve as given
  // Amounts are checked on the curve as given, including points later excluded. A transmission at
  // or below 0 has no logarithm for generalStart, so that point is left out and its index recorded
  // instead of the curve being refused.
  for (std::size_t i = 0; i < amount.size(); ++i) {
    const double u = amount[i];
    const double t = transmission[i];
    if (!std::isfinite(u)) throw CurveError("amount " + shown(u) + " is not finite", i);
    if (!(u > 0.0)) throw CurveError("amount " + shown(u) + " is not positive", i);
    if (i > 0 && !(u > amount[i - 1]))
      throw CurveError("amount " + shown(u) + " is not above the one before it, " + shown(amount[i - 1]), i);
    if (!std::isfinite(t)) throw CurveError("transmission " + shown(t) + " is not finite", i);
    if (t > 1.0 + transmission_allowance) throw CurveError("transmission " + shown(t) + " is above 1", i);
    if (t <= 0.0)
      excluded.push_back(i);
    else
      number.push_back(static_cast<int>(i + 1));
  }
  const int n = static_cast<int>(number.size());
  // Since a level has at least 1 term, this also ensures that the first and last usable points
  // read below exist.
  if (n < plan.largest_terms)
    throw CurveError(std::to_string(n) + " usable points (of " + std::to_string(amount.size()) +
                         "), the largest level has " + std::to_string(plan.largest_terms) +
                         " terms and needs at least " + std::to_string(plan.largest_terms),
                     std::nullopt);

  // The amounts scaled by a power of two that brings the largest into
  // [0.5, 1): exact, and the same for any unit up to that power.
  int e = 0;
  std::frexp(amount[static_cast<std::size_t>(number.back() - 1)], &e);
  std::vector<double> u(static_cast<std::size_t>(n));
  std::vector<double> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    u[static_cast<std::size_t>(i)] = std::ldexp(amount[static_cast<std::size_t>(number[i] - 1)], -e);
    t[static_cast<std::size_t>(i)] = transmission[static_cast<std::size_t>(number[i] - 1)];
  }
  // Points holds bare pointers into u, t and number, so these vectors must not be resized while P
  // is in use.
  const Points P{u.data(), t.data(), n, number.data()};
  // Both limits are a chosen product k u divided by an amount: the upper one at the smallest
  // usable amount, the lower one at the largest. They use the scaled amounts because refine works
  // on scaled exponents.
  const double kmax = strongest_at_least_amount / u.front();
  const double zero_below = zero_at_largest_amount / u.back();

  const Kernels& K = fastestKernels();
  Workspace W;
  std::vector<Level> levels;
  std::optional<int> chosen;
  std::vector<double> k, retry, previous;  // scaled exponents
  for (std::size_t m = 0; m < plan.levels.size(); ++m) {
    const Quadrature& q = plan.levels[m];
    const int terms = static_cast<int>(q.weights.size());
    LevelRules R{static_cast<int>(m + 1), terms, q.weights.data(), kmax, zero_below};
    R.stalls_when_equal = true;
    k.assign(static_cast<std::size_t>(terms), 0.0);
    generalStart(P, terms, k.data());
    double error = 0.0;
    int iterations = 0;
    Refinement r = refine(K, P, R, W, k.data(), error, iterations);
    double largest = maxDifference(P, R, W);
    // Captures error by reference, so after a better retry the same call judges the new value. The
    // margin keeps differences of rounding size from starting a retry, and the first level has
    // nothing to be compared with.
    auto worse = [&] { return m > 0 && error > levels.back().error() + rounding_error; };
    if (worse()) {
      // Worse than the level before: again from that level's k(g), as a
      // step function and then interpolated, while the level stays worse.
      const Quadrature& qp = plan.levels[m - 1];
      for (int again = 0; again < 2 && worse(); ++again) {
        retry.assign(static_cast<std::size_t>(terms), 0.0);
        if (again == 0)
          stepStart(previous, qp.weights, q.samples, retry.data());
        else
          interpolatedStart(previous, qp.samples, q.samples, retry.data());
        double error2 = 0.0;
        int iterations2 = 0;
        LevelRules again_rules = R;
        again_rules.first_tested = restart_first_tested_iteration;
        const Refinement r2 = refine(K, P, again_rules, W, retry.data(), error2, iterations2);
        // A retry replaces the result only if its error is strictly smaller; on a tie the earlier
        // one stays. The largest difference is taken at once, while W still belongs to this
        // refinement.
        if (error2 < error) {
          k.swap(retry);
          error = error2;
          iterations = iterations2;
          r = r2;
          largest = maxDifference(P, R, W);
        }
      }
    }
    // Kept in the scaled unit, which is what the retries of the next level start from.
    previous = k;
    std::vector<double> exponents(k.size());
    // Undoes the scaling of the amounts. A largest amount of 12 is 0.75 times 2^4, so e is 4, the
    // amounts were divided by 16, and the exponents are divided by 16 too, leaving each product k
    // u unchanged.
    for (std::size_t j = 0; j < k.size(); ++j) exponents[j] = std::ldexp(k[j], -e);
    levels.emplace_back(static_cast<int>(m + 1), std::move(exponents), q.weights, q.samples, error, largest,
                        iterations, r.converged, constrainedTerms(k, u.front(), u.back()));
    if (withinTolerance(plan.settings, levels.back())) {
      chosen = static_cast<int>(m + 1);
      break;
    }
  }
  return Fit(std::move(levels), plan.settings, std::move(excluded), chosen);
}

}  // namespace

// The plan must come from makePlan, since both frames index plan.levels without checking the
// settings first.
Fit fitByPlan(const Plan& plan, std::span<const double> amount, std::span<const double> transmission) {
  if (plan.settings.frame == Frame::program) return fitProgram(plan, amount, transmission);
  return fitGeneral(plan, amount, transmission);
}

// The settings are resolved before the curve is looked at, so if both are wrong the settings error
// is the one thrown.
Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings) {
  return fitByPlan(makePlan(settings), amount, transmission);
}

}  // namespace expfit
