#pragma once
// The threads of a batch, for fit_many and band_transmissions: one pool
// rule and one machinery. Private to the fitter.

#include <cstddef>
#include <functional>

#include "expfit/expfit.h"

namespace expfit {

// The threads a batch of `items` starts when `threads` are asked for (0: one
// per hardware thread): at most min(threads, items, threads_per_core x
// hardware threads), threads_per_core of expfit.h.
std::size_t worker_count(unsigned threads, std::size_t items);

// Runs every item k below `total` on up to worker_count(threads, total)
// threads; each thread first calls make_worker() once for its own item
// function (its scratch memory made there), then takes the next item not yet
// taken. Progress is reported on the calling thread, once per item done.
// Anything an item function throws (and make_worker) stops the batch: the
// items not yet taken are left, the running ones finish, and it is thrown
// here. When the system gives fewer threads, those that started do the whole
// batch; with none, the calling thread does.
void run_items(std::size_t total, unsigned threads, const Progress& progress,
               const std::function<std::function<void(std::size_t)>()>& make_worker);

}  // namespace expfit
