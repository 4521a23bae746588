// The general frame: any curve in any unit, all exponents of a level
// refined together from every start, the best kept.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "crmath.h"
#include "engine.h"
#include "expfit/expfit.h"
#include "frames.h"
#include "least_squares.h"
#include "method.h"
#include "plan.h"
#include "starts.h"
#include "text.h"

namespace expfit {

namespace {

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

// The caller's per-exponent values of one level, scaled like the
// exponents: entries [first, first + terms) of the all-levels table.
void levelSlice(const std::vector<double>& all, std::size_t first, int terms, int e, double* out) {
  for (int j = 0; j < terms; ++j) out[j] = std::ldexp(all[first + static_cast<std::size_t>(j)], e);
}

// Checks the caller's options against the curve's length and the plan.
void checkOptions(const Plan& plan, const CurveOptions& o, std::size_t points) {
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
    if (!(o.upper[j] > 0.0))
      throw CurveError("upper bound " + std::to_string(j) + " is " + shown(o.upper[j]) + ", not above 0",
                       std::nullopt);
    if (!o.lower.empty() && !(o.lower[j] <= o.upper[j]))
      throw CurveError("lower bound " + std::to_string(j) + ", " + shown(o.lower[j]) + ", is above the upper, " +
                           shown(o.upper[j]),
                       std::nullopt);
  }
  if (!o.point_weights.empty()) {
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
  std::vector<double> k;
  LeastSquaresResult result{};
  Start start = Start::rule;
};

// The refinement of one level from all its starts (Start), the best kept.
struct LevelRefiner {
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
    if (previous != nullptr) {
      std::vector<double> k(J, 0.0);
      stepStart(*previous, qp->weights, q.samples, k.data());
      add(Start::step, k);
      interpolatedStart(*previous, qp->samples, q.samples, k.data());
      add(Start::interpolated, k);
    }
    if (terms > 1) add(Start::single, std::vector<double>(J, grey));
    std::vector<double> k(J, 0.0);
    startExponents(P, terms, 0, false, k.data());
    add(Start::rule, k);

    // Every start refined briefly; the best of them then to the end. The
    // best after the probes is at most every start's own error, and the
    // refinement never raises it.
    std::size_t winner = 0;
    for (std::size_t c = 0; c < starts.size(); ++c) {
      Candidate& s = starts[c];
      s.result = refineJointly(K, LP, W, s.k.data(), starts.size() > 1 ? probe_iterations : joint_iteration_cap);
      iterations += s.result.iterations;
      if (s.result.error < starts[winner].result.error) winner = c;
      if (s.result.error <= exact_error) break;
    }
    Candidate best = std::move(starts[winner]);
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
      if (more.error <= best.result.error) {
        best.k = std::move(k);
        best.result = more;
      }
    }
    return best;
  }
};

}  // namespace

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
    if (i > 0 && !(u > amount[i - 1]))
      throw CurveError("amount " + shown(u) + " is not above the one before it, " + shown(amount[i - 1]), i);
    if (!std::isfinite(t)) throw CurveError("transmission " + shown(t) + " is not finite", i);
    if (t > 1.0 + allowance) throw CurveError("transmission " + shown(t) + " is above 1", i);
    if (t > lowest + allowance) rising = true;
    if (t < lowest) lowest = t;
    if (t <= 0.0)
      excluded.push_back(i);
    else
      number.push_back(static_cast<int>(i + 1));
  }
  const int n = static_cast<int>(number.size());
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
  std::vector<double> pw;
  for (int i = 0; i < n; ++i) {
    u[static_cast<std::size_t>(i)] = std::ldexp(amount[static_cast<std::size_t>(number[i] - 1)], -e);
    t[static_cast<std::size_t>(i)] = transmission[static_cast<std::size_t>(number[i] - 1)];
  }
  if (!options.point_weights.empty()) {
    // Normalised to mean 1 over the fitted points, so that the error keeps
    // its scale; the sum in point order.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = options.point_weights[static_cast<std::size_t>(number[i] - 1)] + sum;
    pw.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      pw[static_cast<std::size_t>(i)] =
          options.point_weights[static_cast<std::size_t>(number[i] - 1)] * (static_cast<double>(n) / sum);
  }
  const Points P{u.data(), t.data(), n, number.data()};
  const double kmax = strongest_at_least_amount / u.front();
  const double zero_below = zero_at_largest_amount / u.back();

  const Kernels& K = fastestKernels();
  LeastSquaresWorkspace W;
  std::vector<Level> levels;
  std::optional<int> chosen;
  std::vector<double> previous, lower, upper, trial;  // scaled exponents
  std::size_t first = 0;  // of the level's exponents in the all-levels tables
  const double* weights_of_points = pw.empty() ? nullptr : pw.data();
  // The best single exponential, a start of every level: where the curve is
  // nearly one exponential, its exponent at every term is nearly exact, and
  // the refinement cannot reach equal exponents from spread ones quickly.
  double grey = 0.0;
  {
    const double one = 1.0;
    const double lo = zero_below;
    const double hi = kmax;
    const LeastSquaresProblem G{u.data(), t.data(), weights_of_points, n, 1, &one, &lo, &hi};
    startExponents(P, 1, 0, false, &grey);
    refineJointly(K, G, W, &grey, joint_iteration_cap);
  }
  const LevelRefiner L{K, W, P, weights_of_points, grey};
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
      for (std::size_t j = 0; j < J; ++j) lower[j] = std::clamp(trial[j], zero_below, kmax);
    }
    if (!options.upper.empty()) {
      trial.resize(J);
      levelSlice(options.upper, first, terms, e, trial.data());
      for (std::size_t j = 0; j < J; ++j) upper[j] = std::clamp(trial[j], zero_below, kmax);
    }
    for (std::size_t j = 1; j < J; ++j) lower[j] = std::max(lower[j], lower[j - 1]);
    for (std::size_t j = J - 1; j-- > 0;) upper[j] = std::min(upper[j], upper[j + 1]);
    for (std::size_t j = 0; j < J; ++j)
      if (!(lower[j] <= upper[j]))
        throw CurveError(levelName(m) + ": the bounds leave no ascending exponents (term " + std::to_string(j) +
                             " must be at least " + shown(std::ldexp(lower[j], -e)) + " and at most " +
                             shown(std::ldexp(upper[j], -e)) + ")",
                         std::nullopt);
    trial.assign(J, 0.0);
    bool given = false;
    if (!options.start.empty()) {
      levelSlice(options.start, first, terms, e, trial.data());
      given = true;
    } else if (options.start_kg) {
      for (std::size_t j = 0; j < J; ++j) {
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
      best = L.refine(q, lower, upper, &previous, &plan.levels[m - 1], given ? &trial : nullptr, iterations);
    } else {
      // No level before: the chain of levels of half as many terms, down to
      // two, stands in for it (the previous level's k(g) is the start that
      // reaches merged exponents and a converged fit).
      std::vector<double> chain;
      const Quadrature* chainQ = nullptr;
      for (const Quadrature& qh : plan.first_level_chain) {
        const std::size_t h = qh.weights.size();
        const std::vector<double> lo(h, zero_below), hi(h, kmax);
        chain = L.refine(qh, lo, hi, chainQ == nullptr ? nullptr : &chain, chainQ, nullptr, iterations).k;
        chainQ = &qh;
      }
      best = L.refine(q, lower, upper, chainQ == nullptr ? nullptr : &chain, chainQ, given ? &trial : nullptr,
                      iterations);
    }

    // An exponent at the frame's floor leaves its term 1 to the last bit at
    // every amount: it is 0.
    for (double& k : best.k)
      if (k <= zero_below * zero_floor_slack) k = 0.0;
    previous = best.k;
    const bool worse = m > 0 && best.result.error > levels.back().error() + rounding_error;
    std::vector<double> exponents(J);
    for (std::size_t j = 0; j < J; ++j) exponents[j] = std::ldexp(best.k[j], -e);
    levels.emplace_back(static_cast<int>(m + 1), std::move(exponents), q.weights, q.samples, best.result.error,
                        best.result.max_difference, iterations, best.result.stop == StopReason::converged,
                        constrainedTerms(best.k, u.front(), u.back()), publicStop(best.result.stop), best.start,
                        worse);
    first += J;
    if (withinTolerance(plan.settings, levels.back())) {
      chosen = static_cast<int>(m + 1);
      break;
    }
  }
  return Fit(std::move(levels), plan.settings, std::move(excluded), chosen, rising);
}

}  // namespace expfit
