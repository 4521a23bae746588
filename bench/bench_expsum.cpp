// The fitter side by side: the production fit (exponentials correctly
// rounded, columns and update sums with the widest kernels this CPU runs),
// the fit with the kernels of each instruction set, the same fitter built on
// the C library's exp and log (expfit_libm, bench/CMakeLists.txt), and
// the from-scratch transcription of the method. ExpAlone replays the
// exponential columns of one production fit through the same kernel, and
// DivisionsAlone does its divisions: together the fit's floor, what it must
// evaluate at the cost of that alone.
//
// ProgramFrame and GeneralFrame fit the same curve through the public API in
// the two frames, side by side: the example, two lines, a Malkmus band, an
// Elsasser band and a bin of a Lorentz line spectrum; their counters give the
// error each reached at 16 terms (error16) and the refinement's work
// (iterations, all levels). GeneralPoints fits a Malkmus band sampled at N
// amounts in the general frame.
//
// Counters: exps, the exponentials of one fit; slow_share, the share of
// them that the accurate phase rounds (the link routes crmath::accurate_exp
// through a counter, -Wl,--wrap); scalar_share, the share of column lanes
// outside the vector path's domain.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "expfit/expfit.h"
#include "reference_expsum.h"

// crmath::accurate_exp, by its mangled name.
extern "C" double __real__ZN6crmath12accurate_expEd(double x);

namespace expfit_libm {
void EXPSUM(const double (&UAMT)[expfit::NPTS + 1], const double (&TRANS)[expfit::NPTS + 1],
            double (&KABS)[expfit::NTERM + 1], double (&ERMS)[expfit::NLEV + 1],
            int (*ITERATIONS)[expfit::NLEV + 1]);
}

namespace {

using bench::Curve;
using expfit::NLEV;
using expfit::NPTS;
using expfit::NTERM;

long long SLOWCALLS = 0;

using FitFn = void (*)(const Curve& c, double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1]);

void Run(benchmark::State& state, FitFn fit, const Curve& c) {
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1] = {};
  for (auto _ : state) {
    fit(c, KABS, ERMS);
    benchmark::DoNotOptimize(KABS);
    benchmark::DoNotOptimize(ERMS);
  }
}

void Production(benchmark::State& state, const Curve& c) {
  Run(state, [](const Curve& c, double (&K)[NTERM + 1], double (&E)[NLEV + 1]) {
    expfit::EXPSUM(c.UAMT, c.TRANS, K, E);
  }, c);
  const bench::FitExps r = bench::RecordFitExps(c);
  long long scalar = 0;
  for (double x : r.args) scalar += !(std::fabs(x) <= 707.0);
  SLOWCALLS = 0;
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1] = {};
  expfit::EXPSUM(c.UAMT, c.TRANS, KABS, ERMS);
  const double exps = static_cast<double>(r.args.size());
  state.counters["exps"] = exps;
  state.counters["slow_share"] = static_cast<double>(SLOWCALLS) / exps;
  state.counters["scalar_share"] = static_cast<double>(scalar) / static_cast<double>(r.args.size());
}

void WithKernels(benchmark::State& state, expfit::Isa isa) {
  if (!expfit::supported(isa)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  static expfit::Isa chosen;
  chosen = isa;
  Run(state, [](const Curve& c, double (&K)[NTERM + 1], double (&E)[NLEV + 1]) {
    expfit::EXPSUM(expfit::kernelsOf(chosen), c.UAMT, c.TRANS, K, E);
  }, bench::TwoLines());
}

void LibraryExp(benchmark::State& state, const Curve& c) {
  Run(state, [](const Curve& c, double (&K)[NTERM + 1], double (&E)[NLEV + 1]) {
    expfit_libm::EXPSUM(c.UAMT, c.TRANS, K, E, nullptr);
  }, c);
}

void FromScratch(benchmark::State& state) {
  Run(state, [](const Curve& c, double (&K)[NTERM + 1], double (&E)[NLEV + 1]) {
    REFEXPSUM(c.UAMT, c.TRANS, K, E);
  }, bench::TwoLines());
}

void ExpAlone(benchmark::State& state, const Curve& c) {
  std::vector<double> x = bench::RecordFitExps(c).args;
  std::vector<double> y(x.size());
  const expfit::Kernels& K = expfit::fastestKernels();
  for (auto _ : state) {
    double e0;
    for (std::size_t p = 0; p < x.size(); p += NPTS) K.exp(&x[p], NPTS, 0.0, -1.0, 1.0, &y[p], e0);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["exps"] = static_cast<double>(x.size());
}

typedef double V4D __attribute__((vector_size(32)));

// The divisions of a fit as the fit does them with AVX2: per update 120 in
// four lanes (TCALC/TR and D*D/TR at each point) and 3 alone (the step), per
// level error 61 alone (60 terms and the mean). Every round reloads its
// operands and stores its quotients, so that none is left out.
__attribute__((target("avx2"))) void Divide(const double* a, const double* b, double* q,
                                            long long updates, long long errors) {
  for (long long k = 0; k < updates; ++k) {
    for (int p = 0; p < NPTS; p += 4) {
      V4D x, y, z;
      std::memcpy(&x, a + p, sizeof x);
      std::memcpy(&y, b + p, sizeof y);
      std::memcpy(&z, a + NPTS + p, sizeof z);
      const V4D r1 = x / y;
      const V4D r2 = z / y;
      std::memcpy(q + p, &r1, sizeof r1);
      std::memcpy(q + NPTS + p, &r2, sizeof r2);
    }
    for (int p = 0; p < 3; ++p) q[2 * NPTS + p] = a[p] / b[p];
    benchmark::ClobberMemory();
  }
  for (long long k = 0; k < errors; ++k) {
    for (int p = 0; p <= NPTS; ++p) q[p] = a[p] / b[p];
    benchmark::ClobberMemory();
  }
}

void DivisionsAlone(benchmark::State& state, const Curve& c) {
  if (!expfit::supported(expfit::Isa::avx2)) {
    state.SkipWithError("this CPU lacks AVX2");
    return;
  }
  const bench::FitExps r = bench::RecordFitExps(c);
  std::vector<double> a(2 * NPTS + 3, 0.7), b(NPTS + 3, 1.3), q(2 * NPTS + 3);
  for (auto _ : state) Divide(a.data(), b.data(), q.data(), r.updates, r.errors);
  state.counters["divisions"] = static_cast<double>(123 * r.updates + 61 * r.errors);
}

// The public fit of c in the given settings.
void ThroughApi(benchmark::State& state, const Curve& c, const expfit::Settings& settings) {
  const std::span<const double> u(c.UAMT + 1, NPTS), t(c.TRANS + 1, NPTS);
  for (auto _ : state) benchmark::DoNotOptimize(expfit::fit(u, t, settings));
  const expfit::Fit f = expfit::fit(u, t, settings);
  state.counters["error16"] = f.levels().back().error();
  double iterations = 0.0;
  for (const expfit::Level& L : f.levels()) iterations += L.iterations();
  state.counters["iterations"] = iterations;
}

// An Elsasser band of lines of strength over spacing s and width parameter
// beta: k(x) = s sinh(beta) / (cosh(beta) - cos x) over one period, its
// transmission by the trapezoid rule on 2001 points.
const Curve& Elsasser() {
  static const Curve c = curves::Sampled([](double u) {
    constexpr int M = 2001;
    const double s = 1.0, beta = 1.0;
    double sum = 0.0;
    for (int i = 0; i < M; ++i) {
      const double x = std::numbers::pi * i / (M - 1);
      const double k = s * std::sinh(beta) / (std::cosh(beta) - std::cos(x));
      sum += (i == 0 || i == M - 1 ? 0.5 : 1.0) * std::exp(-k * u);
    }
    return sum / (M - 1);
  });
  return c;
}

// A 0.1 cm^-1 bin of three Lorentz lines (strengths 1, 0.3 and 0.05, half
// widths 0.004 to 0.01, centres in and beside the bin) sampled on 4001
// wavenumbers, its mean transmission.
const Curve& LineBin() {
  static const Curve c = curves::Sampled([](double u) {
    constexpr int M = 4001;
    const double centre[] = {0.03, 0.071, 0.12}, strength[] = {1.0, 0.3, 0.05}, width[] = {0.004, 0.01, 0.006};
    double sum = 0.0;
    for (int i = 0; i < M; ++i) {
      const double nu = 0.1 * i / (M - 1);
      double k = 0.0;
      for (int l = 0; l < 3; ++l)
        k += strength[l] / std::numbers::pi * width[l] / ((nu - centre[l]) * (nu - centre[l]) + width[l] * width[l]);
      sum += std::exp(-0.01 * k * u);
    }
    return sum / M;
  });
  return c;
}

const Curve& Malkmus() {
  static const Curve c = curves::Band(10.0, 0.1);
  return c;
}

void ProgramFrame(benchmark::State& state, const Curve& c) { ThroughApi(state, c, expfit::Settings::program()); }
void GeneralFrame(benchmark::State& state, const Curve& c) { ThroughApi(state, c, expfit::Settings{}); }

// The example's band (Malkmus, S/delta = 2.4, B = 0.055) at N amounts from
// 1E-3 to 1E2, fitted in the general frame.
void GeneralPoints(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double S = 2.4, B = 0.055;
  std::vector<double> u(static_cast<std::size_t>(n)), t(u.size());
  for (int i = 0; i < n; ++i) {
    u[i] = 1e-3 * std::pow(10.0, 5.0 * i / (n - 1));
    t[i] = std::exp(-(std::numbers::pi * B / 2.0) * (std::sqrt(1.0 + 4.0 * S * u[i] / (std::numbers::pi * B)) - 1.0));
  }
  for (auto _ : state) benchmark::DoNotOptimize(expfit::fit(u, t));
}

}  // namespace

extern "C" double __wrap__ZN6crmath12accurate_expEd(double x) {
  ++SLOWCALLS;
  return __real__ZN6crmath12accurate_expEd(x);
}

BENCHMARK_CAPTURE(ProgramFrame, example, bench::Example())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneralFrame, example, bench::Example())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProgramFrame, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneralFrame, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProgramFrame, malkmus, Malkmus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneralFrame, malkmus, Malkmus())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProgramFrame, elsasser, Elsasser())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneralFrame, elsasser, Elsasser())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProgramFrame, line_bin, LineBin())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GeneralFrame, line_bin, LineBin())->Unit(benchmark::kMillisecond);
BENCHMARK(GeneralPoints)->Arg(60)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Production, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryExp, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExpAlone, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DivisionsAlone, two_lines, bench::TwoLines())->Unit(benchmark::kMillisecond);
BENCHMARK(FromScratch)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WithKernels, scalar, expfit::Isa::scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WithKernels, sse2, expfit::Isa::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WithKernels, avx2, expfit::Isa::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WithKernels, avx2fma, expfit::Isa::avx2fma)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Production, example, bench::Example())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryExp, example, bench::Example())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExpAlone, example, bench::Example())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DivisionsAlone, example, bench::Example())->Unit(benchmark::kMillisecond);
