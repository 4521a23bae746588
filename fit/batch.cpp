// Batches of curves on threads. Each worker takes the next curve not yet
// taken and fits it on its own; the fit of a curve depends on nothing else,
// so the outcomes are the same bits whatever the number of threads.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "expfit/expfit.h"

namespace expfit {

std::vector<Outcome> fit_many(std::span<const Curve> curves, unsigned threads, const Progress& progress) {
  const std::size_t total = curves.size();
  std::vector<std::optional<Outcome>> slots(total);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t nworkers = std::min<std::size_t>(threads, total);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;            // guarded by mutex
  std::size_t running = nworkers;  // guarded by mutex
  std::exception_ptr failure;      // guarded by mutex: anything but a MathError

  auto work = [&] {
    while (!stop) {
      const std::size_t k = next.fetch_add(1);
      if (k >= total) break;
      try {
        try {
          slots[k].emplace(fit(curves[k].amount, curves[k].transmission));
        } catch (const MathError& e) {
          slots[k].emplace(e);
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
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
    for (std::size_t w = 0; w < nworkers; ++w) workers.emplace_back(work);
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
  } catch (...) {
    // The progress callback failed (or no thread could start): curves not
    // yet taken are left, the running ones finish.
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
