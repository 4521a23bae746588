// Batches of curves on threads. Each worker takes the next curve not yet
// taken and fits it on its own; the fit of a curve depends on nothing else,
// so the outcomes are the same bits whatever the number of threads.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "expfit/expfit.h"
#include "plan.h"

namespace expfit {

namespace {

// More threads than this many per hardware thread only add memory and
// scheduling: a huge count asked for is cut to it.
constexpr std::size_t THREADS_PER_CORE = 4;

}  // namespace

std::vector<Outcome> fit_many(std::span<const Curve> curves, const Settings& settings, unsigned threads,
                              const Progress& progress) {
  const Plan plan = makePlan(settings);
  const std::size_t total = curves.size();
  std::vector<std::optional<Outcome>> slots(total);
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
      try {
        slots[k].emplace(fitByPlan(plan, curves[k].amount, curves[k].transmission));
      } catch (const MathError& e) {
        slots[k].emplace(e);
      } catch (const CurveError& e) {
        slots[k].emplace(e);
      }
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

  std::vector<Outcome> outcomes;
  outcomes.reserve(total);
  for (std::optional<Outcome>& s : slots) outcomes.push_back(std::move(*s));
  return outcomes;
}

}  // namespace expfit
