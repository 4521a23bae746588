// The threads of a batch. Each worker takes the next item not yet taken;
// items depend on nothing but themselves, so the results are the same bits
// whatever the number of threads.

#include "workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace expfit {

std::size_t worker_count(unsigned threads, std::size_t items) {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t asked = threads == 0 ? hardware : threads;
  return std::min({asked, items, std::size_t{threads_per_core} * hardware});
}

void run_items(std::size_t total, unsigned threads, const Progress& progress,
               const std::function<std::function<void(std::size_t)>()>& make_worker) {
  const std::size_t nworkers = worker_count(threads, total);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;            // guarded by mutex
  std::size_t running = nworkers;  // guarded by mutex
  std::exception_ptr failure;      // guarded by mutex

  auto failed = [&] {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::current_exception();
    stop = true;
  };
  auto work = [&] {
    std::function<void(std::size_t)> item;
    try {
      item = make_worker();
    } catch (...) {
      failed();
    }
    while (!stop) {
      const std::size_t k = next.fetch_add(1);
      if (k >= total) break;
      try {
        item(k);
      } catch (...) {
        failed();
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
    try {
      for (std::size_t w = 0; w < nworkers; ++w) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // The system has no more threads to give: those that started take
      // the whole batch.
      std::lock_guard lock(mutex);
      running -= nworkers - workers.size();
    }
    if (workers.empty() && total > 0) {
      // Not even one: the calling thread does the items itself.
      std::function<void(std::size_t)> item;
      try {
        item = make_worker();
      } catch (...) {
        failed();
      }
      for (std::size_t k = 0; k < total && !stop; ++k) {
        try {
          item(k);
        } catch (...) {
          failed();
        }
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
    // The progress callback failed: items not yet taken are left, the
    // running ones finish.
    stop = true;
    for (std::thread& t : workers) t.join();
    throw;
  }
  for (std::thread& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace expfit
