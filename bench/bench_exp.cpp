// Nanoseconds per exponential on the arguments of the production fit of the
// worst-case curve, column by column: each exp kernel, the scalar cr_exp, the
// C library's exp, and the accurate phase alone (on every 64th argument).

#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.h"
#include "crmath.h"
#include "exp_phases.h"

namespace {

const std::vector<double>& Args() {
  static const std::vector<double> x = bench::RecordFitExps(bench::TwoLines()).args;
  return x;
}

// f evaluates the exponentials of x[p], x[p + 1], ... x[p + per - 1] into y;
// it is called for every step-th argument.
template <class F>
void PerExp(benchmark::State& state, std::size_t step, std::size_t per, F f) {
  const std::vector<double>& x = Args();
  std::vector<double> y(x.size());
  for (auto _ : state) {
    for (std::size_t p = 0; p < x.size(); p += step) f(&x[p], &y[p]);
    benchmark::DoNotOptimize(y.data());
  }
  const double exps = static_cast<double>(state.iterations()) * static_cast<double>(x.size() / step * per);
  state.counters["per_exp"] =
      benchmark::Counter(exps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Kernel(benchmark::State& state, expfit::Isa isa) {
  if (!expfit::supported(isa)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  const crmath::ExpColumn exp = crmath::exp_column(isa);
  PerExp(state, expfit::NPTS, expfit::NPTS, [exp](const double* x, double* y) {
    double e0;
    exp(x, expfit::NPTS, 0.0, -1.0, 1.0, y, e0);
  });
}

void CrExp(benchmark::State& state) {
  PerExp(state, 1, 1, [](const double* x, double* y) { *y = crmath::cr_exp(*x); });
}

void LibraryExp(benchmark::State& state) {
  PerExp(state, 1, 1, [](const double* x, double* y) { *y = std::exp(*x); });
}

void AccuratePhase(benchmark::State& state) {
  PerExp(state, 64, 1, [](const double* x, double* y) { *y = crmath::accurate_exp(*x); });
}

}  // namespace

BENCHMARK_CAPTURE(Kernel, scalar, expfit::Isa::scalar);
BENCHMARK_CAPTURE(Kernel, sse2, expfit::Isa::sse2);
BENCHMARK_CAPTURE(Kernel, avx2, expfit::Isa::avx2);
BENCHMARK_CAPTURE(Kernel, avx2fma, expfit::Isa::avx2fma);
BENCHMARK(CrExp);
BENCHMARK(LibraryExp);
BENCHMARK(AccuratePhase);
