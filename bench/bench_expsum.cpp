// The fitter against its from-scratch transcription on the two-line curve
// 0.5*exp(-0.1u) + 0.5*exp(-2u), on which levels 3 to 5 run all 100
// iterations. Besides the time, each benchmark reports the exponentials one
// call evaluates: the link routes every call of exp through CountedExp
// (-Wl,--wrap=exp), which both fits pay alike.

#include <benchmark/benchmark.h>

#include <cmath>

#include "expsum.h"
#include "reference_expsum.h"

extern "C" double __real_exp(double x);

namespace {

using namespace expfit;

long long NEXP = 0;

struct Curve {
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
  Curve() {
    for (int i = 1; i <= NPTS; ++i) {
      UAMT[i] = 0.01 * std::pow(10.0, 4.0 * (i - 1) / 59.0);
      TRANS[i] = 0.5 * std::exp(-0.1 * UAMT[i]) + 0.5 * std::exp(-2.0 * UAMT[i]);
    }
  }
};

void Fit(benchmark::State& state, void (*fit)(const double (&)[NPTS + 1],
                                              const double (&)[NPTS + 1], double (&)[NTERM + 1],
                                              double (&)[NLEV + 1])) {
  const Curve c;
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1] = {};
  for (auto _ : state) {
    fit(c.UAMT, c.TRANS, KABS, ERMS);
    benchmark::DoNotOptimize(KABS);
    benchmark::DoNotOptimize(ERMS);
  }
  NEXP = 0;
  fit(c.UAMT, c.TRANS, KABS, ERMS);
  state.counters["exp_per_call"] = static_cast<double>(NEXP);
}

void Production(benchmark::State& state) {
  Fit(state, [](const double (&U)[NPTS + 1], const double (&T)[NPTS + 1],
                double (&K)[NTERM + 1], double (&E)[NLEV + 1]) { EXPSUM(U, T, K, E); });
}

void FromScratch(benchmark::State& state) {
  Fit(state, [](const double (&U)[NPTS + 1], const double (&T)[NPTS + 1],
                double (&K)[NTERM + 1], double (&E)[NLEV + 1]) { REFEXPSUM(U, T, K, E); });
  const Curve c;
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1] = {};
  int ITERATIONS[NLEV + 1] = {};
  REFEXPSUM(c.UAMT, c.TRANS, KABS, ERMS, &ITERATIONS);
  for (int m = 1; m <= NLEV; ++m)
    state.counters["iterations_" + std::to_string(m)] = ITERATIONS[m];
}

}  // namespace

extern "C" double __wrap_exp(double x) {
  ++NEXP;
  return __real_exp(x);
}

BENCHMARK(Production)->Unit(benchmark::kMillisecond);
BENCHMARK(FromScratch)->Unit(benchmark::kMillisecond);
