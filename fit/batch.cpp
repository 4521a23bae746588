// Batches of curves on threads. Each worker takes the next curve not yet
// taken and fits it on its own; the fit of a curve depends on nothing else,
// so the outcomes are the same bits whatever the number of threads.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "expfit/expfit.h"
#include "plan.h"

namespace expfit {

namespace {

// More threads than this many per hardware thread only add memory and
// scheduling: a huge count asked for is cut to it.
constexpr std::size_t THREADS_PER_CORE = 4;

// Runs fit_one(k) for every k below total on up to `threads` threads, and
// reports progress on the calling thread. fit_one keeps a curve's own fault
// (CurveError, MathError) as its result; anything else it throws stops the
// batch and leaves here once the running curves are done.
void run_batch(std::size_t total, unsigned threads, const Progress& progress,
               const std::function<void(std::size_t)>& fit_one) {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t asked = threads == 0 ? hardware : threads;
  const std::size_t nworkers = std::min({asked, total, THREADS_PER_CORE * hardware});

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;            // guarded by mutex
  std::size_t running = nworkers;  // guarded by mutex
  std::exception_ptr failure;      // guarded by mutex: anything but a curve's own fault

  auto fitCurve = [&](std::size_t k) {
    try {
      fit_one(k);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  auto work = [&] {
    while (!stop) {
      const std::size_t k = next.fetch_add(1);
      if (k >= total) break;
      fitCurve(k);
      std::lock_guard lock(mutex);
      ++done;
      changed.notify_one();
    }
    std::lock_guard lock(mutex);
    --running;
    changed.notify_one();
  };

  std::vector<std::thread> workers;
  workers.reserve(nworkers);
  try {
    try {
      for (std::size_t w = 0; w < nworkers; ++w) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // The system has no more threads to give: those that started take
      // the whole batch.
      std::lock_guard lock(mutex);
      running -= nworkers - workers.size();
    }
    if (workers.empty()) {
      // Not even one: the calling thread fits the curves itself.
      for (std::size_t k = 0; k < total && !stop; ++k) {
        fitCurve(k);
        if (progress && !stop) progress(k + 1, total);
      }
    } else {
      // The calling thread reports progress until every worker has finished.
      std::size_t reported = 0;
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return running == 0 || done > reported; });
        if (progress && !stop) {
          while (reported < done) {
            const std::size_t now = ++reported;
            lock.unlock();
            progress(now, total);
            lock.lock();
          }
        } else {
          reported = done;
        }
        if (running == 0) break;
      }
    }
  } catch (...) {
    // The progress callback failed: curves not yet taken are left, the
    // running ones finish.
    stop = true;
    for (std::thread& t : workers) t.join();
    throw;
  }
  for (std::thread& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);

}

// The results of one curve in the caller's arrays: row k of each field
// wanted.
class ResultRows {
 public:
  ResultRows(const BatchResults& out, const Plan& plan) : out_(out) {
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
    fill(out_.iterations, k, levels_, std::int32_t{0});
    fill(out_.converged, k, levels_, std::uint8_t{0});
    if (!out_.status.empty()) out_.status[k] = status;
  }

  void write(std::size_t k, const Fit& f) const {
    clear(k, 0);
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
      ++m;
    }
  }

 private:
  template <class T>
  static void fill(std::span<T> field, std::size_t k, std::size_t width, T value) {
    if (!field.empty()) std::fill_n(field.begin() + static_cast<std::ptrdiff_t>(k * width), width, value);
  }

  const BatchResults& out_;
  std::size_t terms_ = 0;
  std::size_t levels_ = 0;
};

// Refuses a field of the wrong size: empty (not wanted) or rows x width.
template <class T>
void check_field(std::span<T> field, const char* name, std::size_t rows, std::size_t width) {
  if (field.empty() || field.size() == rows * width) return;
  throw std::invalid_argument("fit_many: " + std::string(name) + " holds " + std::to_string(field.size()) +
                              " values, expected " + std::to_string(rows * width) + " (" + std::to_string(rows) +
                              " curves x " + std::to_string(width) + ") or none");
}

}  // namespace

std::vector<Outcome> fit_many(std::span<const Curve> curves, const Settings& settings, unsigned threads,
                              const Progress& progress) {
  const Plan plan = makePlan(settings);
  std::vector<std::optional<Outcome>> slots(curves.size());
  run_batch(curves.size(), threads, progress, [&](std::size_t k) {
    try {
      slots[k].emplace(fitByPlan(plan, curves[k].amount, curves[k].transmission));
    } catch (const MathError& e) {
      slots[k].emplace(e);
    } catch (const CurveError& e) {
      slots[k].emplace(e);
    }
  });
  std::vector<Outcome> outcomes;
  outcomes.reserve(curves.size());
  for (std::optional<Outcome>& s : slots) outcomes.push_back(std::move(*s));
  return outcomes;
}

void fit_many(std::span<const double> amount, std::span<const double> transmissions, const Settings& settings,
              const BatchResults& out, unsigned threads, const Progress& progress) {
  const Plan plan = makePlan(settings);
  const std::size_t N = amount.size();
  if (N == 0) throw std::invalid_argument("fit_many: amount is empty");
  if (transmissions.size() % N != 0)
    throw std::invalid_argument("fit_many: transmissions hold " + std::to_string(transmissions.size()) +
                                " values, not a whole number of curves of " + std::to_string(N) + " points");
  const std::size_t n = transmissions.size() / N;
  const ResultRows rows(out, plan);
  check_field(out.exponents, "exponents", n, rows.terms());
  check_field(out.constrained, "constrained", n, rows.terms());
  check_field(out.errors, "errors", n, rows.levels());
  check_field(out.max_differences, "max_differences", n, rows.levels());
  check_field(out.iterations, "iterations", n, rows.levels());
  check_field(out.converged, "converged", n, rows.levels());
  check_field(out.status, "status", n, 1);
  run_batch(n, threads, progress, [&](std::size_t k) {
    try {
      rows.write(k, fitByPlan(plan, amount, transmissions.subspan(k * N, N)));
    } catch (const MathError& e) {
      rows.clear(k, e.number());
    } catch (const CurveError&) {
      rows.clear(k, curve_refused);
    }
  });
}

}  // namespace expfit
