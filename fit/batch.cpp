// Batches of curves on the threads of workers.h. The fit of a curve
// depends on nothing else, so the outcomes are the same bits whatever the
// number of threads.

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "expfit/expfit.h"
#include "plan.h"
#include "workers.h"

namespace expfit {

namespace {

// The results of one curve in the caller's arrays: row k of each field
// wanted.
class ResultRows {
 public:
  // The row widths come from the plan: with terms {1, 2, 3}, terms_ is 6 and levels_ is 3, so
  // per-term fields store the levels of a curve end to end. Only a reference to out is kept, so
  // the BatchResults must outlive this object.
  ResultRows(const BatchResults& out, const Plan& plan, std::size_t points) : out_(out), points_(points) {
    for (int t : plan.settings.terms) terms_ += static_cast<std::size_t>(t);
    levels_ = plan.settings.terms.size();
  }

  std::size_t terms() const { return terms_; }
  std::size_t levels() const { return levels_; }

  // Row k as a failed curve, or as levels not fitted: NaN and zeros.
  void clear(std::size_t k, std::int32_t status) const {
    fill(out_.exponents, k, terms_, std::numeric_limits<double>::quiet_NaN());
    fill(out_.constrained, k, terms_, std::uint8_t{0});
    fill(out_.errors, k, levels_, std::numeric_limits<double>::quiet_NaN());
    fill(out_.max_differences, k, levels_, std::numeric_limits<double>::quiet_NaN());
    // Minus one marks a level without a fit, so it can't be mistaken for a count of 0 iterations.
    fill(out_.iterations, k, levels_, std::int32_t{-1});
    fill(out_.converged, k, levels_, std::uint8_t{0});
    fill(out_.figures, k, levels_, no_figure);
    fill(out_.excluded, k, points_, std::uint8_t{0});
    fill(out_.status, k, 1, status);
    fill(out_.chosen, k, 1, std::int32_t{0});
    fill(out_.level, k, 1, std::int32_t{0});
    // Stored points are zero-based, so 0 would name the first point; -1 stands for none.
    fill(out_.point, k, 1, std::int64_t{-1});
  }

  void write(std::size_t k, const Fit& f) const {
    // Clearing first matters when f has fewer levels than the plan: the loop below then leaves the
    // tail of the row at its NaN and zero marks instead of whatever the caller's arrays held.
    clear(k, 0);
    // j runs on across levels and is not reset. With terms {1, 2, 3} and k = 2 it starts at 12;
    // the first level takes 12, the second 13 and 14, the third 15 to 17, while m goes 6, 7, 8.
    std::size_t j = k * terms_;
    std::size_t m = k * levels_;
    for (const Level& lv : f.levels()) {
      for (int t = 0; t < lv.terms(); ++t, ++j) {
        if (!out_.exponents.empty()) out_.exponents[j] = lv.exponents()[static_cast<std::size_t>(t)];
        if (!out_.constrained.empty()) out_.constrained[j] = lv.constrained()[static_cast<std::size_t>(t)] ? 1 : 0;
      }
      if (!out_.errors.empty()) out_.errors[m] = lv.error();
      if (!out_.max_differences.empty()) out_.max_differences[m] = lv.max_difference();
      if (!out_.iterations.empty()) out_.iterations[m] = lv.iterations();
      if (!out_.converged.empty()) out_.converged[m] = lv.converged() ? 1 : 0;
      if (!out_.figures.empty()) out_.figures[m] = lv.figure();
      ++m;
    }
    if (!out_.excluded.empty())
      for (std::size_t i : f.excluded()) out_.excluded[k * points_ + i] = 1;
    // A fit without a chosen level stores 0, the same value clear writes.
    if (!out_.chosen.empty()) out_.chosen[k] = f.chosen().value_or(0);
  }

  void write(std::size_t k, const MathError& e) const {
    // The error's own number becomes the status, where a fitted curve has 0.
    clear(k, e.number());
    if (!out_.level.empty()) out_.level[k] = e.level();
    // The error's point is lowered by one to match the zero-based field, so a point of 0 becomes
    // -1, the mark for none.
    if (!out_.point.empty()) out_.point[k] = e.point() - 1;
    report(k, e);
  }

  void write(std::size_t k, const CurveError& e) const {
    clear(k, curve_refused);
    // Unlike the point of a MathError, this one is optional and stored unshifted; without it the
    // -1 from clear stays.
    if (!out_.point.empty() && e.point()) out_.point[k] = static_cast<std::int64_t>(*e.point());
    report(k, e);
  }

 private:
  template <class T>
  static void fill(std::span<T> field, std::size_t k, std::size_t width, T value) {
    // An empty span is a field the caller did not want. Row k covers k * width up to (k + 1) *
    // width, so workers on different curves write separate elements and need no lock.
    if (!field.empty()) std::fill_n(field.begin() + static_cast<std::ptrdiff_t>(k * width), width, value);
  }

  // The caller's look at a failed curve, one at a time.
  template <class E>
  void report(std::size_t k, const E& e) const {
    if (!out_.failed) return;
    // The lock covers only the callback, which several workers could otherwise enter at once. The
    // row is already complete by then, so the callback can read row k, but other rows may still be
    // changing.
    std::lock_guard lock(failing_);
    out_.failed(k, Failure(e));
  }

  const BatchResults& out_;
  std::size_t points_;
  std::size_t terms_ = 0;
  std::size_t levels_ = 0;
  // Mutable because the const write methods lock it through report.
  mutable std::mutex failing_;
};

// Refuses a field of the wrong size: empty (not wanted) or rows x width.
template <class T>
void check_field(std::span<T> field, const char* name, std::size_t rows, std::size_t width) {
  // With no curves the expected size is 0, so a field that is not empty is refused.
  if (field.empty() || field.size() == rows * width) return;
  throw std::invalid_argument("fit_many: " + std::string(name) + " holds " + std::to_string(field.size()) +
                              " values, expected " + std::to_string(rows * width) + " (" + std::to_string(rows) +
                              " curves x " + std::to_string(width) + ") or none");
}

// Refuses every field of `out` of the wrong size for n curves of N points.
void check_fields(const BatchResults& out, const ResultRows& rows, std::size_t n, std::size_t N) {
  check_field(out.exponents, "exponents", n, rows.terms());
  check_field(out.constrained, "constrained", n, rows.terms());
  check_field(out.errors, "errors", n, rows.levels());
  check_field(out.max_differences, "max_differences", n, rows.levels());
  check_field(out.iterations, "iterations", n, rows.levels());
  check_field(out.converged, "converged", n, rows.levels());
  check_field(out.status, "status", n, 1);
  check_field(out.figures, "figures", n, rows.levels());
  check_field(out.chosen, "chosen", n, 1);
  check_field(out.excluded, "excluded", n, N);
  check_field(out.level, "level", n, 1);
  check_field(out.point, "point", n, 1);
}

// Fits curve k of a batch into its row: the curve's own fault (CurveError,
// MathError) is its result; anything else stops the batch.
void fit_into(const ResultRows& rows, const Plan& plan, std::size_t k, std::span<const double> amount,
              std::span<const double> transmission, const CurveOptions* options = nullptr) {
  try {
    // The fit finishes before write touches the row. An exception thrown by the failure callback
    // inside a handler below is not caught by the other handler, so it leaves this function.
    rows.write(k, fitByPlan(plan, amount, transmission, options));
  } catch (const MathError& e) {
    rows.write(k, e);
  } catch (const CurveError& e) {
    rows.write(k, e);
  }
}

// One item function for every worker: a fit needs no scratch of its own.
std::function<std::function<void(std::size_t)>()> same(const std::function<void(std::size_t)>& item) {
  // The factory holds item by reference and gives out copies of it, so item must live until
  // run_items is done. The copies still refer to the same captured variables.
  return [&item] { return item; };
}

}  // namespace

std::vector<Outcome> fit_many(std::span<const Curve> curves, const Settings& settings, unsigned threads,
                              const Progress& progress) {
  const Plan plan = makePlan(settings);
  // One slot per curve, allocated up front, lets workers finish in any order without a lock while
  // the outcomes keep the order of the curves.
  std::vector<std::optional<Outcome>> slots(curves.size());
  const std::function<void(std::size_t)> item = [&](std::size_t k) {
    try {
      slots[k].emplace(fitByPlan(plan, curves[k].amount, curves[k].transmission, curves[k].options));
    } catch (const MathError& e) {
      slots[k].emplace(e);
    } catch (const CurveError& e) {
      slots[k].emplace(e);
    }
  };
  run_items(curves.size(), threads, progress, same(item));
  std::vector<Outcome> outcomes;
  outcomes.reserve(curves.size());
  // Dereferencing relies on every slot having been filled, so this must come after run_items has
  // completed all items.
  for (std::optional<Outcome>& s : slots) outcomes.push_back(std::move(*s));
  return outcomes;
}

void fit_many(std::span<const double> amount, std::span<const double> transmissions, const Settings& settings,
              const BatchResults& out, unsigned threads, const Progress& progress) {
  const Plan plan = makePlan(settings);
  const std::size_t N = amount.size();
  // This check must come before the remainder and the division by N below.
  if (N == 0) throw std::invalid_argument("fit_many: amount is empty");
  if (transmissions.size() % N != 0)
    throw std::invalid_argument("fit_many: transmissions hold " + std::to_string(transmissions.size()) +
                                " values, not a whole number of curves of " + std::to_string(N) + " points");
  const std::size_t n = transmissions.size() / N;
  const ResultRows rows(out, plan, N);
  check_fields(out, rows, n, N);
  const std::function<void(std::size_t)> item = [&](std::size_t k) {
    // Curve k is a view into the shared array: with N = 4 and 12 transmissions there are 3 curves,
    // and curve 2 reads values 8 to 11.
    fit_into(rows, plan, k, amount, transmissions.subspan(k * N, N));
  };
  run_items(n, threads, progress, same(item));
}

void fit_many(std::span<const Curve> curves, const Settings& settings, const BatchResults& out, unsigned threads,
              const Progress& progress) {
  const Plan plan = makePlan(settings);
  const std::size_t n = curves.size();
  // The row length is inferred from the field: 30 flags for 3 curves give N = 10. A size of 31
  // also gives 10 by integer division, but check_fields then refuses it. The test of n avoids
  // dividing by zero.
  const std::size_t N = n > 0 && !out.excluded.empty() ? out.excluded.size() / n : 0;
  // Rows of excluded are N wide, so a longer curve could set flags in the next row. Without that
  // field the curves may differ in length, and N stays 0 unused.
  if (!out.excluded.empty())
    for (std::size_t k = 0; k < n; ++k)
      if (curves[k].transmission.size() != N)
        throw std::invalid_argument("fit_many: excluded needs curves of one length; curve " + std::to_string(k) +
                                    " has " + std::to_string(curves[k].transmission.size()) + " points, not " +
                                    std::to_string(N));
  const ResultRows rows(out, plan, N);
  check_fields(out, rows, n, N);
  const std::function<void(std::size_t)> item = [&](std::size_t k) {
    fit_into(rows, plan, k, curves[k].amount, curves[k].transmission, curves[k].options);
  };
  run_items(n, threads, progress, same(item));
}

}  // namespace expfit
