// The public API over the refinement engine: settings checked and resolved,
// curves checked, each frame's starting exponents and bounds, and the Level
// and Fit that show the result.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "crmath.h"
#include "engine.h"
#include "expfit/expfit.h"
#include "figure.h"
#include "least_squares.h"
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

// Runs before the pointer arithmetic of weights(level) and nodes(level), so that no span starts
// outside the 1-based tables. The message spells out the range 1 to 5, so a change of level_count
// has to change the text too.
void checkLevel(int m) {
  if (m < 1 || m > level_count)
    throw std::out_of_range("expfit: level " + std::to_string(m) + " does not exist (levels are 1 to 5)");
}

// The sizes match firstIndex(m) for m = 1 to 5, which lets one number serve as first index and as
// term count in the program's tables. checkSettings compares the whole vector, so order and length
// count as well as the values.
const std::vector<int>& programTerms() {
  static const std::vector<int> terms{1, 2, 4, 8, 16};
  return terms;
}

// Per term: whether its exponential changes by at least constrained_change
// between the smallest and the largest amount u0 < u1.
std::vector<bool> constrainedTerms(std::span<const double> k, double u0, double u1) {
  // The explicit test for an exponent of 0 keeps the rule that Level's constructor enforces, that
  // such an exponent is not constrained, whatever value constrained_change has. Exponents and
  // amounts may come scaled by opposite powers of two, since their products alone matter here.
  std::vector<bool> c(k.size());
  for (std::size_t j = 0; j < k.size(); ++j)
    c[j] = k[j] != 0.0 && crmath::cr_exp(-(k[j] * u0)) - crmath::cr_exp(-(k[j] * u1)) >= constrained_change;
  return c;
}

// Without a tolerance the answer is false, so the fitting loops run through all levels. The limit
// itself counts as within. Fit's constructor asks the same question again about the chosen level,
// so both uses have to keep the same measure.
bool withinTolerance(const Settings& s, const Level& L) {
  if (!s.tolerance) return false;
  const double measured = s.measure == Measure::error ? L.error() : L.max_difference();
  return measured <= *s.tolerance;
}

// Takes an index from 0 and names the level from 1: index 0 gives "level 1".
std::string levelName(std::size_t m) { return "level " + std::to_string(m + 1); }

// Any reason other than converged or stall comes out as cap, including a value added to StopReason
// later and not listed here.
Stop publicStop(StopReason r) {
  switch (r) {
    case StopReason::converged:
      return Stop::converged;
    case StopReason::stall:
      return Stop::stall;
    case StopReason::cap:
      break;
  }
  return Stop::cap;
}

}  // namespace

std::string_view version() noexcept { return EXPFIT_VERSION_STRING; }

// Entry 0 of the table is skipped, so span positions are one less than table indices: level 4, at
// 8 to 15 of the table, is at 7 to 14 of the span.
std::span<const double, total_terms> weights() noexcept {
  return std::span<const double, total_terms>(WGT + 1, total_terms);
}

// The first index and the length are the same number: level 3 starts at entry 4 and has 4 entries.
std::span<const double> weights(int level) {
  checkLevel(level);
  return std::span<const double>(WGT + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

std::span<const double, total_terms> nodes() noexcept {
  return std::span<const double, total_terms>(GLNODE + 1, total_terms);
}

// Same layout as the weights, so entry j of this span belongs to entry j of weights(level).
std::span<const double> nodes(int level) {
  checkLevel(level);
  return std::span<const double>(GLNODE + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

// The base class is initialised before the members, so the message is built while `reason` still
// holds its text; the move into reason_ comes after it.
CurveError::CurveError(std::string reason, std::optional<std::size_t> point)
    // The index is the caller's, from 0; MathError's points count from 1, as
    // the program's tables do, so the message names which one it gives.
    : std::invalid_argument("expfit: " + (point ? "the point at index " + std::to_string(*point) + ": " : std::string()) +
                            reason),
      reason_(std::move(reason)),
      point_(point) {}

// Changes the frame alone. checkSettings later holds the other fields, left at their defaults, to
// the program's five levels and its own weights.
Settings Settings::program() {
  Settings s;
  s.frame = Frame::program;
  return s;
}

namespace {
// Declared ahead because Fit's constructor calls it with a null plan, while the definition stands
// below with the other settings code.
void checkSettings(const Settings& s, Plan* p);
}  // namespace

// ---- Level and Fit ----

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
  // The checks read the members, not the parameters, since the vectors have been moved from by
  // now. Their order matters: the size comparison must pass before the loop may index all four
  // vectors with one j.
  auto refuse = [&](const std::string& why) {
    throw std::invalid_argument("expfit: not a level of a fit: " + why);
  };
  if (number_ < 1) refuse("its number is " + std::to_string(number_) + ", levels are numbered from 1");
  const std::size_t n = exponents_.size();
  if (n < 1 || n > static_cast<std::size_t>(max_level_terms))
    refuse(std::to_string(n) + " exponents, a level has 1 to " + std::to_string(max_level_terms));
  if (weights_.size() != n || samples_.size() != n || constrained_.size() != n)
    refuse(std::to_string(n) + " exponents but " + std::to_string(weights_.size()) + " weights, " +
           std::to_string(samples_.size()) + " samples and " + std::to_string(constrained_.size()) +
           " constrained flags");
  for (std::size_t j = 0; j < n; ++j) {
    // Only NaN is refused here; the sign and size of an exponent are not tested.
    if (std::isnan(exponents_[j])) refuse("exponent " + std::to_string(j) + " is NaN");
    // Written as a negated condition so that NaN, for which each comparison is false, is refused
    // along with zero, negative and infinite weights. The sample, error and difference checks use
    // the same form.
    if (!(weights_[j] > 0.0 && std::isfinite(weights_[j])))
      refuse("weight " + std::to_string(j) + " is " + shown(weights_[j]));
    if (!(samples_[j] > 0.0 && samples_[j] < 1.0))
      refuse("sample " + std::to_string(j) + " is " + shown(samples_[j]) + ", not inside (0, 1)");
    // Agrees with constrainedTerms, which marks no exponent of 0.
    if (exponents_[j] == 0.0 && constrained_[j]) refuse("exponent " + std::to_string(j) + " is 0 and constrained");
  }
  // NaN and negative values are refused; an infinite error passes.
  if (!(error_ >= 0.0)) refuse("its error is " + shown(error_));
  if (!(max_difference_ >= 0.0)) refuse("its largest difference is " + shown(max_difference_));
  if (iterations_ < 0) refuse(std::to_string(iterations_) + " iterations");
  // The flag and the stop state the same fact twice. When no stop was given, the initialiser
  // derived it from the flag, so this can fail only for a stop passed explicitly.
  if (converged_ != (stop_ == Stop::converged)) refuse("converged, but stopped otherwise, or the reverse");
  // Applies to the derived stop too: a level given as not converged, without a stop, becomes a cap
  // stop and so needs at least one iteration.
  if (stop_ == Stop::cap && iterations_ < 1) refuse("stopped by the cap without iterations");
  // The cast to unsigned turns a negative value into a large one, so one comparison covers both
  // ends of the range. It relies on stall being the largest value of Stop, and the next line on
  // caller being the largest of Start; a new enumerator beyond them needs these lines changed.
  if (static_cast<unsigned>(stop_) > static_cast<unsigned>(Stop::stall)) refuse("an unknown stop");
  if (static_cast<unsigned>(start_) > static_cast<unsigned>(Start::caller)) refuse("an unknown start");
  if (number_ == 1 && worse_) refuse("level 1 worse than the one before it");
  // The program's figure: SUMSQ = ERMS * ERMS + 0.0 divided by 30.
  figure_ = IRMSOF(error_ * error_ + 0.0, 30);
}

// Sums weight times exp(-k u) in the order the terms are stored; another order could change the
// last bits of the result. A term with exponent 0 contributes its whole weight at any finite u.
double Level::transmission(double u) const noexcept {
  double T = 0.0;
  for (std::size_t l = 0; l < exponents_.size(); ++l) T = crmath::cr_exp(-(exponents_[l] * u)) * weights_[l] + T;
  return T;
}

Fit::Fit(std::vector<Level> levels, Settings settings, std::vector<std::size_t> excluded, std::optional<int> chosen,
         bool rising)
    : levels_(std::move(levels)),
      settings_(std::move(settings)),
      excluded_(std::move(excluded)),
      chosen_(chosen),
      rising_(rising) {
  auto refuse = [&](const std::string& why) { throw std::invalid_argument("expfit: not a fit: " + why); };
  // The null plan asks for the checks without building quadratures into a plan. It comes first
  // because the checks below read settings_.terms and the tolerance.
  checkSettings(settings_, nullptr);
  const std::size_t asked = settings_.terms.size();
  // Fewer levels than asked are allowed at this point, as a tolerance can end the fitting early;
  // whether that happened is settled below with chosen_.
  if (levels_.empty() || levels_.size() > asked)
    refuse(std::to_string(levels_.size()) + " levels for settings of " + std::to_string(asked));
  for (std::size_t m = 0; m < levels_.size(); ++m) {
    // Numbers must run 1, 2, 3 and so on without gaps, since level(m) finds its level by position
    // m - 1.
    if (levels_[m].number() != static_cast<int>(m + 1))
      refuse("level " + std::to_string(levels_[m].number()) + " at place " + std::to_string(m + 1));
    if (levels_[m].terms() != settings_.terms[m])
      refuse(levelName(m) + " has " + std::to_string(levels_[m].terms()) + " terms, the settings " +
             std::to_string(settings_.terms[m]));
  }
  // Fitting stops at the first level within the tolerance, so a chosen level has to be the last
  // one present. Of five levels asked with level 3 chosen, exactly three are here; with none
  // chosen, all five must be.
  const int last = static_cast<int>(levels_.size());
  if (chosen_) {
    if (!settings_.tolerance) refuse("a chosen level without a tolerance");
    if (*chosen_ != last) refuse("level " + std::to_string(*chosen_) + " chosen, but the last fitted is " +
                                 std::to_string(last));
    if (!withinTolerance(settings_, levels_.back())) refuse("the chosen level is not within the tolerance");
  } else if (levels_.size() != asked) {
    refuse("fewer levels than the settings, but none chosen");
  }
  // Strictly ascending, so a duplicate index is refused as well. The first entry has nothing to be
  // compared with.
  for (std::size_t i = 0; i < excluded_.size(); ++i)
    if (i > 0 && !(excluded_[i] > excluded_[i - 1])) refuse("the excluded points are not ascending");
  if (settings_.frame == Frame::program && !excluded_.empty()) refuse("points excluded in the program's frame");
  for (std::size_t m = 0; m < levels_.size(); ++m) {
    const Level& L = levels_[m];
    // One-sided: a rise of the error above rounding_error must carry the mark, while a mark
    // without such a rise is accepted here. fitGeneral uses the same threshold to set it, so the
    // two have to change together.
    if (settings_.frame == Frame::general && m > 0 && !L.worse() &&
        L.error() > levels_[m - 1].error() + rounding_error)
      refuse(levelName(m) + " is worse than the level before it but not marked so");
    // fitProgram passes no stop, so its levels get one derived from their converged flag, which is
    // converged or cap and not stall.
    if (settings_.frame == Frame::program && (L.start() != Start::rule || L.worse() || L.stop() == Stop::stall))
      refuse(levelName(m) + " has a start, stop or mark the program's frame never gives");
  }
  // The levels' exponents end to end, in level order, the same layout as the start, lower and
  // upper tables of CurveOptions. With levels of 1, 2 and 4 terms, level 3 is at positions 3 to 6.
  for (const Level& L : levels_) exponents_.insert(exponents_.end(), L.exponents().begin(), L.exponents().end());
}

// The reference points into levels_, so it is good for as long as this Fit lives and is not
// assigned to.
const Level& Fit::level(int m) const& {
  if (m < 1 || m > static_cast<int>(levels_.size()))
    throw std::out_of_range("expfit: level " + std::to_string(m) + " is not in the fit (levels 1 to " +
                            std::to_string(levels_.size()) + ")");
  return levels_[static_cast<std::size_t>(m - 1)];
}

// Called on a temporary Fit, this returns a copy, because a reference into levels_ would dangle
// once the temporary is gone.
Level Fit::level(int m) && { return static_cast<const Fit&>(*this).level(m); }

// One figure per fitted level, so the result is shorter than settings.terms when the tolerance
// ended the fit early.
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
  // One function both checks and resolves, so that makePlan, which passes a plan, and Fit's
  // constructor, which passes null, apply the same rules. On a refusal the plan may be partly
  // filled; makePlan's exception discards it.
  auto refuse = [](const std::string& why) { throw std::invalid_argument("expfit: settings: " + why); };
  // An absent tolerance is fine; a given one of 0, NaN or infinity is refused.
  if (s.tolerance && !(*s.tolerance > 0.0 && *s.tolerance < std::numeric_limits<double>::infinity()))
    refuse("tolerance must be positive and finite, got " + shown(*s.tolerance));
  if (!(s.transmission_allowance >= 0.0 && std::isfinite(s.transmission_allowance)))
    refuse("transmission_allowance must be finite and at least 0, got " + shown(s.transmission_allowance));
  // The program's frame is settled entirely in this branch and returns from it, so the checks
  // further down apply to the general frame alone.
  if (s.frame == Frame::program) {
    if (s.terms != programTerms()) refuse("the program's frame has levels of 1, 2, 4, 8 and 16 terms");
    if (!s.quadratures.empty() || s.rule != QuadratureRule::gauss_legendre)
      refuse("the program's frame has its own weights: no rule or quadratures");
    if (p == nullptr) return;
    for (int m = 1; m <= level_count; ++m) {
      // The spans look into the static tables; the plan takes copies, so both frames hold their
      // levels in the same form.
      const auto g = nodes(m);
      const auto w = weights(m);
      p->levels.push_back(Quadrature{{g.begin(), g.end()}, {w.begin(), w.end()}});
    }
    p->largest_terms = max_terms;
    return;
  }
  // Must come before the end of the function, where max_element is dereferenced and needs at least
  // one entry.
  if (s.terms.empty()) refuse("terms is empty");
  for (std::size_t m = 0; m < s.terms.size(); ++m)
    if (s.terms[m] < 1 || s.terms[m] > max_level_terms)
      refuse("terms of " + levelName(m) + " must be 1 to " + std::to_string(max_level_terms) + ", got " +
             std::to_string(s.terms[m]));
  // Given quadratures take the place of the rule, which is not read in this branch.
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
        // Called even without a plan, because its exception is the check. The size test above
        // stands outside the try, so its message does not get the level name added a second time.
        Quadrature checked = quadrature(q.samples, q.weights);
        if (p != nullptr) p->levels.push_back(std::move(checked));
      } catch (const std::invalid_argument& e) {
        refuse(levelName(m) + ": " + e.what());
      }
    }
  } else {
    for (std::size_t m = 0; m < s.terms.size(); ++m) {
      // A level of 1 term is odd too, so the split grid cannot be used with terms that include 1.
      if (s.rule == QuadratureRule::split_gauss_legendre && s.terms[m] % 2 != 0)
        refuse("the split grid needs an even number of terms, " + levelName(m) + " has " +
               std::to_string(s.terms[m]));
      if (p != nullptr)
        p->levels.push_back(s.rule == QuadratureRule::gauss_legendre ? gauss_legendre(s.terms[m])
                                                                     : split_gauss_legendre(s.terms[m]));
    }
  }
  // The largest, not the last: the general frame does not require terms to ascend. fitGeneral uses
  // it as the least number of usable points.
  if (p != nullptr) p->largest_terms = *std::max_element(s.terms.begin(), s.terms.end());
}

}  // namespace

// Turns settings into one quadrature per level, or throws. The plan does not depend on a curve, so
// one plan can serve several fits.
Plan makePlan(const Settings& s) {
  Plan p;
  checkSettings(s, &p);
  p.settings = s;
  return p;
}

// ---- The two frames ----

namespace {

// Fits the levels in turn on 1-based copies of the curve, each started by KSTART and refined in
// place in its own part of KABS, until a level is within the tolerance or all are done.
Fit fitProgram(const Plan& plan, std::span<const double> amount, std::span<const double> transmission) {
  if (amount.size() != static_cast<std::size_t>(NPTS) || transmission.size() != static_cast<std::size_t>(NPTS))
    throw CurveError("the program's frame fits 60 points, got " + std::to_string(amount.size()) +
                         " amounts and " + std::to_string(transmission.size()) + " transmissions",
                     std::nullopt);
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
  std::copy(amount.begin(), amount.end(), UAMT + 1);
  std::copy(transmission.begin(), transmission.end(), TRANS + 1);
  double KABS[NTERM + 1] = {};
  // Starts at entry 1 of the 1-based arrays, so index 0 of P is the first point.
  const Points P{UAMT + 1, TRANS + 1, NPTS};
  const Kernels& K = fastestKernels();
  Workspace W;
  std::vector<Level> levels;
  std::optional<int> chosen;
  for (int m = 1; m <= NLEV; ++m) {
    // Serves as the level's first index and as its number of terms: level 3 owns KABS[4] to
    // KABS[7].
    const int NBEG = firstIndex(m);
    KSTART(UAMT, TRANS, NBEG, KABS);
    const LevelRules R{m, NBEG, WGT + NBEG, KMAX, zero_exponent};
    double error = 0.0;
    int iterations = 0;
    const Refinement r = refine(K, P, R, W, KABS + NBEG, error, iterations);
    const std::span<const double> k(KABS + NBEG, static_cast<std::size_t>(NBEG));
    const Quadrature& q = plan.levels[static_cast<std::size_t>(m - 1)];
    // maxDifference is handed the workspace and not the exponents, so it has to run after this
    // level's refine and before the next level uses W again.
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
  // The loop goes from the lowest exponent upwards, as the gap rule below needs the neighbour
  // already set. For n = 4 the factors on start_reach are 3/4, 1/4, -1/4 and -3/4.
  const double spread = startSpread(n);
  for (int j = 0; j < n; ++j) {
    const double place = P.n * (start_middle + static_cast<double>(start_reach) * (n - 1 - 2 * j) / n) /
                         static_cast<double>(point_count);
    // Rounds to the nearest point counted from 1, keeps it on the curve, then shifts to an index
    // from 0. A place of 12.5 gives point 13, index 12; a place of 0.3 gives 0, raised to point 1,
    // index 0.
    const int i = std::clamp(static_cast<int>(std::floor(place + 0.5)), 1, P.n) - 1;
    // Solves t = exp(-k u) for k. It needs t and u above 0, which fitGeneral ensures by excluding
    // points with t <= 0 and refusing amounts that are not positive.
    double kj = -(crmath::cr_log(P.t[i]) / P.u[i]);
    // A transmission slightly above 1, which the allowance admits, would give a negative exponent;
    // the negated test turns that, and NaN, into 0.
    if (!(kj >= 0.0)) kj = 0.0;
    // Keeps the exponents apart and ascending. A lower neighbour of 0 asks for no gap, so several
    // exponents can start at 0 together.
    if (j > 0 && spread * k[j - 1] >= kj) kj = spread * k[j - 1];
    k[j] = kj;
  }
}

// k(g) of the previous level interpolated linearly at the samples g of the
// next, and held at its end values beyond its first and last sample.
void interpolatedStart(std::span<const double> kp, std::span<const double> gp, std::span<const double> g,
                       double* k) {
  // The position in gp carries over from one j to the next and only moves forward, so both g and
  // gp must ascend.
  std::size_t a = 0;
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (a + 1 < gp.size() && gp[a + 1] <= g[j]) ++a;
    if (g[j] <= gp.front()) {
      k[j] = kp.front();
    } else if (a + 1 >= gp.size()) {
      k[j] = kp.back();
    } else {
      // Here gp[a] <= g[j] < gp[a + 1], so the divisor is above 0. With gp = {0.2, 0.8}, kp = {1,
      // 4} and g = 0.5, f is 0.5 and k is 2.5.
      const double f = (g[j] - gp[a]) / (gp[a + 1] - gp[a]);
      k[j] = kp[a] + f * (kp[a + 1] - kp[a]);
    }
    // Rounding could put a value just below its neighbour; this keeps the start ascending.
    if (j > 0 && k[j] < k[j - 1]) k[j] = k[j - 1];
  }
}

// Reads the previous level as a step function of g in which exponent i covers a width of wp[i].
// With wp = {0.5, 0.5} and kp = {1, 3}, samples 0.1, 0.4, 0.6 and 0.9 get 1, 1, 3 and 3. A sample
// on an edge takes the upper step, and the last step holds to the end even if the summed weights
// round to slightly less than 1. The samples must ascend.
void stepStart(std::span<const double> kp, std::span<const double> wp, std::span<const double> g, double* k) {
  std::size_t i = 0;
  double upper = wp[0];
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (i + 1 < kp.size() && g[j] >= upper) upper += wp[++i];
    k[j] = kp[i];
  }
}

// The caller's per-exponent values of one level, scaled like the
// exponents: entries [first, first + terms) of the all-levels table.
void levelSlice(const std::vector<double>& all, std::size_t first, int terms, int e, double* out) {
  // Amounts are multiplied by 2^-e, so exponents are multiplied by 2^e and the products k u stay
  // the same. With e = 4, an exponent of 0.5 becomes 8.
  for (int j = 0; j < terms; ++j) out[j] = std::ldexp(all[first + static_cast<std::size_t>(j)], e);
}

// Checks the caller's options against the curve's length and the plan.
void checkOptions(const Plan& plan, const CurveOptions& o, std::size_t points) {
  // The tables must cover all levels of the plan, even if the tolerance later ends the fit before
  // the last. An empty table means it was not given.
  std::size_t total = 0;
  for (const Quadrature& q : plan.levels) total += q.weights.size();
  auto sized = [&](const std::vector<double>& v, const char* name) {
    if (!v.empty() && v.size() != total)
      throw CurveError(std::string(name) + " has " + std::to_string(v.size()) + " exponents, the levels " +
                           std::to_string(total),
                       std::nullopt);
  };
  sized(o.start, "start");
  sized(o.lower, "lower");
  sized(o.upper, "upper");
  // fitGeneral would otherwise take the exponents and silently pass over the function.
  if (!o.start.empty() && o.start_kg)
    throw CurveError("both start exponents and a start k(g): give one", std::nullopt);
  for (std::size_t j = 0; j < o.start.size(); ++j)
    if (!(o.start[j] >= 0.0 && std::isfinite(o.start[j])))
      throw CurveError("start exponent " + std::to_string(j) + " is " + shown(o.start[j]) +
                           ", not finite and at least 0",
                       std::nullopt);
  for (std::size_t j = 0; j < o.lower.size(); ++j)
    if (!(o.lower[j] >= 0.0 && o.lower[j] < std::numeric_limits<double>::infinity()))
      throw CurveError("lower bound " + std::to_string(j) + " is " + shown(o.lower[j]) +
                           ", not finite and at least 0",
                       std::nullopt);
  for (std::size_t j = 0; j < o.upper.size(); ++j) {
    // Infinity passes as an upper bound, meaning no bound; fitGeneral brings it down to kmax. A
    // lower bound must be finite.
    if (!(o.upper[j] > 0.0))
      throw CurveError("upper bound " + std::to_string(j) + " is " + shown(o.upper[j]) + ", not above 0",
                       std::nullopt);
    // Both tables have the same length by now, so one index serves both. This compares bounds term
    // by term; conflicts between neighbouring terms show up in fitGeneral.
    if (!o.lower.empty() && !(o.lower[j] <= o.upper[j]))
      throw CurveError("lower bound " + std::to_string(j) + ", " + shown(o.lower[j]) + ", is above the upper, " +
                           shown(o.upper[j]),
                       std::nullopt);
  }
  if (!o.point_weights.empty()) {
    // Weights are counted against the curve as given, including points that fitGeneral goes on to
    // exclude.
    if (o.point_weights.size() != points)
      throw CurveError(std::to_string(o.point_weights.size()) + " point weights for " + std::to_string(points) +
                           " points",
                       std::nullopt);
    for (std::size_t i = 0; i < points; ++i)
      if (!(o.point_weights[i] > 0.0 && std::isfinite(o.point_weights[i])))
        throw CurveError("point weight " + shown(o.point_weights[i]) + " is not positive and finite", i);
  }
}

// One start of a level and what its refinement gave.
struct Candidate {
  // Holds the start at first and the refined exponents afterwards, as refineJointly works on it in
  // place. The values are in fitGeneral's scaled units.
  std::vector<double> k;
  LeastSquaresResult result{};
  Start start = Start::rule;
};

// The refinement of one level from all its starts (Start), the best kept.
struct LevelRefiner {
  // The references and the weights pointer belong to fitGeneral's locals, which must outlive this
  // object. grey has to be set before the first refine.
  const Kernels& K;
  LeastSquaresWorkspace& W;
  const Points& P;
  const double* point_weights;
  double grey;  // the best single exponential's exponent

  // The level of quadrature q within the bounds, from the rule, the single
  // exponential, the previous level's k(g) (previous, at quadrature qp; may
  // be null) and the caller's start (may be null). Adds its steps to
  // `iterations`.
  Candidate refine(const Quadrature& q, const std::vector<double>& lower, const std::vector<double>& upper,
                   const std::vector<double>* previous, const Quadrature* qp, const std::vector<double>* given,
                   int& iterations) const {
    const int terms = static_cast<int>(q.weights.size());
    const std::size_t J = static_cast<std::size_t>(terms);
    // Points into the caller's vectors and the quadrature without copying, so none of them may
    // change size while the refinements run.
    const LeastSquaresProblem LP{P.u, P.t, point_weights, P.n, terms, q.weights.data(), lower.data(),
                                 upper.data()};
    std::vector<Candidate> starts;
    auto add = [&](Start which, std::vector<double> k) {
      Candidate c;
      c.k = std::move(k);
      c.start = which;
      starts.push_back(std::move(c));
    };
    // The cheapest and most often exact first: probing stops at an exact one.
    if (given != nullptr) add(Start::caller, *given);
    // qp is read only when previous is given; the first level passes an empty quadrature together
    // with a null previous. `add` takes its vector by value, so the same buffer can be filled
    // again for the second start.
    if (previous != nullptr) {
      std::vector<double> k(J, 0.0);
      stepStart(*previous, qp->weights, q.samples, k.data());
      add(Start::step, k);
      interpolatedStart(*previous, qp->samples, q.samples, k.data());
      add(Start::interpolated, k);
    }
    // Left out for one term, where generalStart below gives the very start that grey was refined
    // from.
    if (terms > 1) add(Start::single, std::vector<double>(J, grey));
    std::vector<double> k(J, 0.0);
    generalStart(P, terms, k.data());
    add(Start::rule, k);

    // Every start refined briefly; the best of them then to the end. The
    // best after the probes is at most every start's own error, and the
    // refinement never raises it.
    std::size_t winner = 0;
    // The strict comparison lets the earlier start win a tie. Starts after an exact one are not
    // probed, and since the loop has ended, their untouched results are not compared. The steps of
    // losing starts count in `iterations` too.
    for (std::size_t c = 0; c < starts.size(); ++c) {
      Candidate& s = starts[c];
      // A lone start, as for a one-term level with neither a previous level nor a caller's start,
      // gets the full cap at once, and the continuation below is then skipped.
      s.result = refineJointly(K, LP, W, s.k.data(), starts.size() > 1 ? probe_iterations : joint_iteration_cap);
      iterations += s.result.iterations;
      if (s.result.error < starts[winner].result.error) winner = c;
      if (s.result.error <= exact_error) break;
    }
    Candidate best = std::move(starts[winner]);
    // Continues from the exponents the probe reached. A probe that converged or stalled has
    // already ended by itself, so more steps of the same kind are not asked for.
    if (starts.size() > 1 && best.result.stop == StopReason::cap) {
      const LeastSquaresResult more = refineJointly(K, LP, W, best.k.data(), joint_iteration_cap);
      iterations += more.iterations;
      best.result = more;
    }
    if (best.result.stop != StopReason::converged) {
      // Where the logarithms crawl, the increments go on (least_squares.cpp);
      // their result is kept only where it is lower, as their own start is
      // the point reached.
      std::vector<double> k = best.k;
      const LeastSquaresResult more =
          refineJointly(K, LP, W, k.data(), joint_iteration_cap * finishing_caps, Parameters::increments);
      iterations += more.iterations;
      // An equal error is enough, so that the later run's stop reason is taken over as well: a
      // level that ended at the cap can still be reported as converged.
      if (more.error <= best.result.error) {
        best.k = std::move(k);
        best.result = more;
      }
    }
    return best;
  }
};

// Checks options and curve, drops points with t <= 0, scales the rest, finds the best single
// exponential, then refines the levels in order. Exponents stay scaled from there on and go back
// to the caller's units just before they enter a Level or a message.
Fit fitGeneral(const Plan& plan, std::span<const double> amount, std::span<const double> transmission,
               const CurveOptions& options) {
  if (amount.size() != transmission.size())
    throw CurveError(std::to_string(amount.size()) + " amounts but " + std::to_string(transmission.size()) +
                         " transmissions",
                     std::nullopt);
  checkOptions(plan, options, amount.size());
  const double allowance = plan.settings.transmission_allowance;
  std::vector<std::size_t> excluded;
  std::vector<int> number;  // of each usable point, from 1 in the curve as given
  bool rising = false;
  double lowest = std::numeric_limits<double>::infinity();  // of the transmissions so far
  for (std::size_t i = 0; i < amount.size(); ++i) {
    const double u = amount[i];
    const double t = transmission[i];
    if (!std::isfinite(u)) throw CurveError("amount " + shown(u) + " is not finite", i);
    if (!(u > 0.0)) throw CurveError("amount " + shown(u) + " is not positive", i);
    // Compared with the point just before it in the curve as given, even if that one is excluded.
    // Equal amounts are refused.
    if (i > 0 && !(u > amount[i - 1]))
      throw CurveError("amount " + shown(u) + " is not above the one before it, " + shown(amount[i - 1]), i);
    if (!std::isfinite(t)) throw CurveError("transmission " + shown(t) + " is not finite", i);
    if (t > 1.0 + allowance) throw CurveError("transmission " + shown(t) + " is above 1", i);
    // Tested before `lowest` takes in this point, and against the lowest so far, so a slow climb
    // over several points is noticed as well. With an allowance of 0.01, the values 0.90, 0.85,
    // 0.87 set the flag, since 0.87 is above 0.86. It is recorded and does not stop the fit.
    if (t > lowest + allowance) rising = true;
    if (t < lowest) lowest = t;
    // The starting rule takes the logarithm of t, so these points cannot be used. excluded counts
    // from 0 and number from 1.
    if (t <= 0.0)
      excluded.push_back(i);
    else
      number.push_back(static_cast<int>(i + 1));
  }
  const int n = static_cast<int>(number.size());
  // As largest_terms is at least 1, passing this also means that number is not empty, which
  // number.back() and u.front() below rely on.
  if (n < plan.largest_terms)
    throw CurveError(std::to_string(n) + " usable points (of " + std::to_string(amount.size()) +
                         "), the largest level has " + std::to_string(plan.largest_terms) +
                         " terms and needs at least " + std::to_string(plan.largest_terms),
                     std::nullopt);

  // The amounts scaled by a power of two that brings the largest into
  // [0.5, 1): exact, and the same for any unit up to that power.
  int e = 0;
  // Amounts ascend, so the last usable point has the largest. For 12, frexp gives 0.75 and e = 4,
  // and the amounts are divided by 16.
  std::frexp(amount[static_cast<std::size_t>(number.back() - 1)], &e);
  std::vector<double> u(static_cast<std::size_t>(n));
  std::vector<double> t(static_cast<std::size_t>(n));
  std::vector<double> pw;
  for (int i = 0; i < n; ++i) {
    u[static_cast<std::size_t>(i)] = std::ldexp(amount[static_cast<std::size_t>(number[i] - 1)], -e);
    t[static_cast<std::size_t>(i)] = transmission[static_cast<std::size_t>(number[i] - 1)];
  }
  if (!options.point_weights.empty()) {
    // Normalised to mean 1 over the fitted points, so that the error keeps
    // its scale; the sum in point order.
    double sum = 0.0;
    // Weights of excluded points stay out of the sum. Three fitted points weighted 1, 1 and 4 sum
    // to 6 and become 0.5, 0.5 and 2, with mean 1.
    for (int i = 0; i < n; ++i) sum = options.point_weights[static_cast<std::size_t>(number[i] - 1)] + sum;
    pw.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      pw[static_cast<std::size_t>(i)] =
          options.point_weights[static_cast<std::size_t>(number[i] - 1)] * (static_cast<double>(n) / sum);
  }
  // Keeps pointers into u, t and number, so these vectors must not be resized from here on.
  const Points P{u.data(), t.data(), n, number.data()};
  // Bounds on the product k u turned into bounds on k: the upper from the smallest amount, the
  // lower from the largest. The std::clamp calls below need zero_below <= kmax, which holds while
  // zero_at_largest_amount is not above strongest_at_least_amount.
  const double kmax = strongest_at_least_amount / u.front();
  const double zero_below = zero_at_largest_amount / u.back();

  const Kernels& K = fastestKernels();
  LeastSquaresWorkspace W;
  std::vector<Level> levels;
  std::optional<int> chosen;
  std::vector<double> previous, lower, upper, trial;  // scaled exponents
  LevelRefiner L{K, W, P, pw.empty() ? nullptr : pw.data(), 0.0};
  std::size_t first = 0;  // of the level's exponents in the all-levels tables
  // The best single exponential, a start of every level: where the curve is
  // nearly one exponential, its exponent at every term is nearly exact, and
  // the refinement cannot reach equal exponents from spread ones quickly.
  double grey = 0.0;
  {
    // A one-term problem of weight 1. The locals are passed by address and have to live until
    // refineJointly returns.
    const double one = 1.0;
    const double lo = zero_below;
    const double hi = kmax;
    const LeastSquaresProblem G{u.data(), t.data(), pw.empty() ? nullptr : pw.data(), n, 1, &one, &lo, &hi};
    generalStart(P, 1, &grey);
    refineJointly(K, G, W, &grey, joint_iteration_cap);
  }
  // Must precede the loop, as refine reads it for each level of more than one term.
  L.grey = grey;
  for (std::size_t m = 0; m < plan.levels.size(); ++m) {
    const Quadrature& q = plan.levels[m];
    const int terms = static_cast<int>(q.weights.size());
    const std::size_t J = static_cast<std::size_t>(terms);

    // The bounds: the frame's (above zero_below, below kmax) within the
    // caller's, made ascending as the exponents are.
    lower.assign(J, zero_below);
    upper.assign(J, kmax);
    if (!options.lower.empty()) {
      trial.resize(J);
      levelSlice(options.lower, first, terms, e, trial.data());
      // A caller's lower bound of 0 becomes zero_below, so the refinement works on exponents above
      // 0; results at that floor are set to 0 afterwards.
      for (std::size_t j = 0; j < J; ++j) lower[j] = std::clamp(trial[j], zero_below, kmax);
    }
    if (!options.upper.empty()) {
      trial.resize(J);
      levelSlice(options.upper, first, terms, e, trial.data());
      for (std::size_t j = 0; j < J; ++j) upper[j] = std::clamp(trial[j], zero_below, kmax);
    }
    // Lower bounds are raised from the left and upper bounds cut from the right: lower {1, 3, 2}
    // becomes {1, 3, 3} and upper {5, 4, 6} becomes {4, 4, 6}. The second loop tests before it
    // decrements, so the unsigned index ends at 0 and a single term runs no step.
    for (std::size_t j = 1; j < J; ++j) lower[j] = std::max(lower[j], lower[j - 1]);
    for (std::size_t j = J - 1; j-- > 0;) upper[j] = std::min(upper[j], upper[j + 1]);
    // Bounds that agree term by term can still fail here. Lower {3, 0} with upper {4, 2} becomes
    // {3, 3} and {2, 2}, so term 0 would have to be at least 3 and at most 2. The message gives
    // the bounds in the caller's units.
    for (std::size_t j = 0; j < J; ++j)
      if (!(lower[j] <= upper[j]))
        throw CurveError(levelName(m) + ": the bounds leave no ascending exponents (term " + std::to_string(j) +
                             " must be at least " + shown(std::ldexp(lower[j], -e)) + " and at most " +
                             shown(std::ldexp(upper[j], -e)) + ")",
                         std::nullopt);
    // The buffer served the bounds above and is reused for the caller's start, so it is reset
    // after their last use.
    trial.assign(J, 0.0);
    bool given = false;
    if (!options.start.empty()) {
      levelSlice(options.start, first, terms, e, trial.data());
      given = true;
    } else if (options.start_kg) {
      for (std::size_t j = 0; j < J; ++j) {
        // The caller's function works in the caller's units, so its value is checked as returned
        // and scaled afterwards.
        const double kg = options.start_kg(q.samples[j]);
        if (!(kg >= 0.0 && std::isfinite(kg)))
          throw CurveError(levelName(m) + ": the start k(g) at g = " + shown(q.samples[j]) + " is " + shown(kg) +
                               ", not finite and at least 0",
                           std::nullopt);
        trial[j] = std::ldexp(kg, e);
      }
      given = true;
    }
    int iterations = 0;
    Candidate best;
    if (m > 0) {
      // `previous` holds the scaled exponents of level m - 1, which is why the quadrature passed
      // with it is that of m - 1.
      best = L.refine(q, lower, upper, &previous, &plan.levels[m - 1], given ? &trial : nullptr, iterations);
    } else {
      // No level before: the chain of levels of half as many terms, down to
      // two, stands in for it (the previous level's k(g) is the start that
      // reaches merged exponents and a converged fit).
      std::vector<double> chain;
      Quadrature chainQ;
      // For 16 terms the chain is 2, 4, 8; for 12 it is 2, 4; below 4 terms it is empty and the
      // level starts without it. Chain levels use Gauss-Legendre samples and the frame's bounds,
      // not the caller's, and their steps count towards this level's iterations.
      for (int h = 2; 2 * h <= terms; h *= 2) {
        Quadrature qh = gauss_legendre(h);
        std::vector<double> lo(static_cast<std::size_t>(h), zero_below), hi(static_cast<std::size_t>(h), kmax);
        // Reads the chain and its quadrature of the step before, so both may be replaced only
        // after this call returns.
        Candidate c = L.refine(qh, lo, hi, chain.empty() ? nullptr : &chain, &chainQ, nullptr, iterations);
        chain = std::move(c.k);
        chainQ = std::move(qh);
      }
      best = L.refine(q, lower, upper, chain.empty() ? nullptr : &chain, &chainQ, given ? &trial : nullptr,
                      iterations);
    }

    // An exponent at the frame's floor leaves its term 1 to the last bit at
    // every amount: it is 0.
    for (double& k : best.k)
      if (k <= zero_below * zero_floor_slack) k = 0.0;
    // Taken after the floor values were set to 0, so the next level's starts can contain zeros.
    previous = best.k;
    // levels.back() is still the level before this one, as this one is appended below; m > 0 keeps
    // the first level from reading an empty vector.
    const bool worse = m > 0 && best.result.error > levels.back().error() + rounding_error;
    std::vector<double> exponents(J);
    // Undoes the scaling for the caller. constrainedTerms below gets scaled exponents with scaled
    // amounts, which leaves their products unchanged.
    for (std::size_t j = 0; j < J; ++j) exponents[j] = std::ldexp(best.k[j], -e);
    levels.emplace_back(static_cast<int>(m + 1), std::move(exponents), q.weights, q.samples, best.result.error,
                        best.result.max_difference, iterations, best.result.stop == StopReason::converged,
                        constrainedTerms(best.k, u.front(), u.back()), publicStop(best.result.stop), best.start,
                        worse);
    // Moves to the next level's part of the caller's tables, so it must come after the last
    // levelSlice of this level.
    first += J;
    if (withinTolerance(plan.settings, levels.back())) {
      chosen = static_cast<int>(m + 1);
      break;
    }
  }
  return Fit(std::move(levels), plan.settings, std::move(excluded), chosen, rising);
}

}  // namespace

// Sends the curve to the frame that the plan's settings name. Null options and empty ones mean the
// same in both frames; the static empty object gives fitGeneral something to refer to when none
// were passed.
Fit fitByPlan(const Plan& plan, std::span<const double> amount, std::span<const double> transmission,
              const CurveOptions* options) {
  static const CurveOptions none;
  if (plan.settings.frame == Frame::program) {
    if (options != nullptr && !options->empty())
      throw std::invalid_argument("expfit: the program's frame takes no start, bounds or point weights");
    return fitProgram(plan, amount, transmission);
  }
  return fitGeneral(plan, amount, transmission, options != nullptr ? *options : none);
}

// Builds a new plan on each call, so the settings are checked and the quadratures made before the
// curve is looked at.
Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings) {
  return fitByPlan(makePlan(settings), amount, transmission, nullptr);
}

// Options that are not empty are refused by fitByPlan when the settings name the program's frame.
Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings,
        const CurveOptions& options) {
  return fitByPlan(makePlan(settings), amount, transmission, &options);
}

}  // namespace expfit
