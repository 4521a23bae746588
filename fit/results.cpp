// What a fit shows: the Level and Fit, checked when built from their parts,
// the program's tables of weights and nodes, and the errors of a curve.

#include <cmath>
#include <stdexcept>
#include <string>

#include "crmath.h"
#include "expfit/expfit.h"
#include "figure.h"
#include "frames.h"
#include "method.h"
#include "nodes.h"
#include "plan.h"
#include "text.h"
#include "weights.h"

namespace expfit {

namespace {

// First index of the program's level m in its 1-based tables.
int firstIndex(int m) { return 1 << (m - 1); }

void checkLevel(int m) {
  if (m < 1 || m > level_count)
    throw std::out_of_range("expfit: level " + std::to_string(m) + " does not exist (levels are 1 to 5)");
}

}  // namespace

// A term counts as constrained if its exponential falls by at least constrained_change from the
// smallest amount u0 to the largest u1. Weak terms fail because they stay near 1, very strong ones
// because they are near 0 already: with k = 100, u0 = 1 and u1 = 2 the fall is only about 4e-44. A
// zero exponent is never constrained, which Level's constructor relies on.
std::vector<bool> constrainedTerms(std::span<const double> k, double u0, double u1) {
  std::vector<bool> c(k.size());
  for (std::size_t j = 0; j < k.size(); ++j)
    c[j] = k[j] != 0.0 && crmath::cr_exp(-(k[j] * u0)) - crmath::cr_exp(-(k[j] * u1)) >= constrained_change;
  return c;
}

// The limit is inclusive, and a NaN measure is never within it. The fit uses this to stop and
// Fit's constructor to verify the chosen level, so both judge by the same test.
bool withinTolerance(const Settings& s, const Level& L) {
  if (!s.tolerance) return false;
  const double measured = s.measure == Measure::error ? L.error() : L.max_difference();
  return measured <= *s.tolerance;
}

std::string levelName(std::size_t m) { return "level " + std::to_string(m + 1); }

std::string_view version() noexcept { return EXPFIT_VERSION_STRING; }

std::span<const double, total_terms> weights() noexcept {
  return std::span<const double, total_terms>(WGT + 1, total_terms);
}

// The first index of a level is also its number of terms: level 3 starts at index 4 and covers
// entries 4 to 7. The level is checked first, since the shift and the pointer are valid only for 1
// to 5.
std::span<const double> weights(int level) {
  checkLevel(level);
  return std::span<const double>(WGT + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

std::span<const double, total_terms> nodes() noexcept {
  return std::span<const double, total_terms>(GLNODE + 1, total_terms);
}

std::span<const double> nodes(int level) {
  checkLevel(level);
  return std::span<const double>(GLNODE + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

// The base class is initialised before the members, so the message is built from reason before
// reason is moved into reason_.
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

// Takes the parts over and then tests them, so a Level that exists has passed every check below.
// Without an explicit stop, the reason follows from converged: true gives Stop::converged, false
// gives Stop::cap.
Level::Level(int number, std::vector<double> exponents, std::vector<double> weights, std::vector<double> samples,
             double error, double max_difference, int iterations, bool converged, std::vector<bool> constrained,
             std::optional<Stop> stop, Start start, bool worse)
    : number_(number),
      exponents_(std::move(exponents)),
      weights_(std::move(weights)),
      samples_(std::move(samples)),
      error_(error),
      max_difference_(max_difference),
      iterations_(iterations),
      converged_(converged),
      constrained_(std::move(constrained)),
      stop_(stop ? *stop : (converged ? Stop::converged : Stop::cap)),
      start_(start),
      worse_(worse) {
  auto refuse = [&](const std::string& why) {
    throw std::invalid_argument("expfit: not a level of a fit: " + why);
  };
  if (number_ < 1) refuse("its number is " + std::to_string(number_) + ", levels are numbered from 1");
  const std::size_t n = exponents_.size();
  if (n < 1 || n > static_cast<std::size_t>(max_level_terms))
    refuse(std::to_string(n) + " exponents, a level has 1 to " + std::to_string(max_level_terms));
  // The arrays must have equal lengths before the loop below indexes all of them by the same j.
  if (weights_.size() != n || samples_.size() != n || constrained_.size() != n)
    refuse(std::to_string(n) + " exponents but " + std::to_string(weights_.size()) + " weights, " +
           std::to_string(samples_.size()) + " samples and " + std::to_string(constrained_.size()) +
           " constrained flags");
  for (std::size_t j = 0; j < n; ++j) {
    if (std::isnan(exponents_[j])) refuse("exponent " + std::to_string(j) + " is NaN");
    if (!(weights_[j] > 0.0 && std::isfinite(weights_[j])))
      refuse("weight " + std::to_string(j) + " is " + shown(weights_[j]));
    if (!(samples_[j] > 0.0 && samples_[j] < 1.0))
      refuse("sample " + std::to_string(j) + " is " + shown(samples_[j]) + ", not inside (0, 1)");
    if (exponents_[j] == 0.0 && constrained_[j]) refuse("exponent " + std::to_string(j) + " is 0 and constrained");
  }
  // Written as a negated comparison so that a NaN error is refused along with a negative one.
  if (!(error_ >= 0.0)) refuse("its error is " + shown(error_));
  if (!(max_difference_ >= 0.0)) refuse("its largest difference is " + shown(max_difference_));
  if (iterations_ < 0) refuse(std::to_string(iterations_) + " iterations");
  // The flag and the reason are stored separately and must agree, which matters when the caller
  // passes a stop of its own.
  if (converged_ != (stop_ == Stop::converged)) refuse("converged, but stopped otherwise, or the reverse");
  if (stop_ == Stop::cap && iterations_ < 1) refuse("stopped by the cap without iterations");
  // The cast to unsigned turns a negative value into a large one, so a single comparison catches
  // values on both sides of the enumeration.
  if (static_cast<unsigned>(stop_) > static_cast<unsigned>(Stop::stall)) refuse("an unknown stop");
  if (static_cast<unsigned>(start_) > static_cast<unsigned>(Start::caller)) refuse("an unknown start");
  if (number_ == 1 && worse_) refuse("level 1 worse than the one before it");
  // The program's figure: SUMSQ = ERMS * ERMS + 0.0 divided by 30.
  figure_ = IRMSOF(error_ * error_ + 0.0, 30);
}

// Sums weight times exp(-k u) over the terms, from the first on; the fixed order keeps the
// rounding the same. Exponents 0 and 1 with weights of 0.5 each give 0.5 + 0.184 = 0.684 at u = 1.
double Level::transmission(double u) const noexcept {
  double T = 0.0;
  for (std::size_t l = 0; l < exponents_.size(); ++l) T = crmath::cr_exp(-(exponents_[l] * u)) * weights_[l] + T;
  return T;
}

// Checks the levels against the settings and against each other. The settings come first, because
// the tests that follow index settings_.terms and trust its counts.
Fit::Fit(std::vector<Level> levels, Settings settings, std::vector<std::size_t> excluded, std::optional<int> chosen,
         bool rising)
    : levels_(std::move(levels)),
      settings_(std::move(settings)),
      excluded_(std::move(excluded)),
      chosen_(chosen),
      rising_(rising) {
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
  // A fit may end early only by choosing its last level: three levels out of five need chosen = 3
  // and a third level within the tolerance. With none chosen, all the levels asked for must be
  // there.
  if (chosen_) {
    if (!settings_.tolerance) refuse("a chosen level without a tolerance");
    if (*chosen_ != last) refuse("level " + std::to_string(*chosen_) + " chosen, but the last fitted is " +
                                 std::to_string(last));
    if (!withinTolerance(settings_, levels_.back())) refuse("the chosen level is not within the tolerance");
  } else if (levels_.size() != asked) {
    refuse("fewer levels than the settings, but none chosen");
  }
  // Strictly ascending, so a point listed twice is refused too.
  for (std::size_t i = 0; i < excluded_.size(); ++i)
    if (i > 0 && !(excluded_[i] > excluded_[i - 1])) refuse("the excluded points are not ascending");
  if (settings_.frame == Frame::program && !excluded_.empty()) refuse("points excluded in the program's frame");
  for (std::size_t m = 0; m < levels_.size(); ++m) {
    const Level& L = levels_[m];
    // Only a rise of more than rounding_error needs the mark, since smaller ones can come from the
    // rounding of the sums. The first level has nothing to be compared with.
    if (settings_.frame == Frame::general && m > 0 && !L.worse() &&
        L.error() > levels_[m - 1].error() + rounding_error)
      refuse(levelName(m) + " is worse than the level before it but not marked so");
    if (settings_.frame == Frame::program && (L.start() != Start::rule || L.worse() || L.stop() == Stop::stall))
      refuse(levelName(m) + " has a start, stop or mark the program's frame never gives");
  }
  // Joins the exponents of all levels in level order; in the program's frame level m then starts
  // at place 2^(m-1) - 1, counted from 0.
  for (const Level& L : levels_) exponents_.insert(exponents_.end(), L.exponents().begin(), L.exponents().end());
}

// The reference points into this Fit and is valid only as long as the Fit lives.
const Level& Fit::level(int m) const& {
  if (m < 1 || m > static_cast<int>(levels_.size()))
    throw std::out_of_range("expfit: level " + std::to_string(m) + " is not in the fit (levels 1 to " +
                            std::to_string(levels_.size()) + ")");
  return levels_[static_cast<std::size_t>(m - 1)];
}

// Chosen for a temporary Fit: it returns a copy, because a reference would dangle once the
// temporary is gone.
Level Fit::level(int m) && { return static_cast<const Fit&>(*this).level(m); }

// Gives one figure per fitted level, so the list is shorter when a tolerance ended the fit early.
std::vector<std::int32_t> Fit::figures() const {
  std::vector<std::int32_t> f;
  f.reserve(levels_.size());
  for (const Level& L : levels_) f.push_back(L.figure());
  return f;
}

}  // namespace expfit
