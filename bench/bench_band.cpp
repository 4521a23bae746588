// Band transmissions from spectra against the column exponential alone, on
// the same bin: a synthetic line spectrum of 20,000 points and its 60
// automatic amounts. Rates are exponentials per second (points x amounts),
// counted alike in both, so that their ratio is the band transmission's
// share of the column exponential's rate. Then the batch on threads.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "crmath.h"
#include "expfit/band.h"
#include "kernels.h"

namespace {

constexpr std::size_t POINTS = 20000;  // one bin of a fine grid
constexpr std::size_t AMOUNTS = 60;
constexpr int LINES = 40;

struct Bin {
  std::vector<double> sigma;
  std::vector<double> width;
  std::vector<double> amount;
};

// Lorentz lines of random centres, log-uniform strengths and widths over a
// bin of unit width: sigma spans many decades, as in real cross-sections.
const Bin& TheBin() {
  static const Bin bin = [] {
    Bin b;
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> centre(LINES), strength(LINES), half(LINES);
    for (int l = 0; l < LINES; ++l) {
      centre[l] = unit(rng) * 1.2 - 0.1;
      strength[l] = std::pow(10.0, -23.0 + 4.0 * unit(rng));
      half[l] = 1e-3 * std::pow(10.0, unit(rng));
    }
    b.sigma.resize(POINTS);
    for (std::size_t i = 0; i < POINTS; ++i) {
      const double nu = (static_cast<double>(i) + 0.5) / POINTS;
      double s = 0.0;
      for (int l = 0; l < LINES; ++l) s += strength[l] / M_PI * half[l] / ((nu - centre[l]) * (nu - centre[l]) + half[l] * half[l]);
      b.sigma[i] = s;
    }
    b.width.assign(POINTS, 1.0 / POINTS);
    b.amount.resize(AMOUNTS);
    expfit::automatic_amounts(b.sigma, b.amount);
    return b;
  }();
  return bin;
}

void Rate(benchmark::State& state, double exps) {
  state.counters["exps_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * exps,
                                                    benchmark::Counter::kIsRate);
}

// The column exponential of every point at the amounts, nothing summed.
void ColumnAlone(benchmark::State& state) {
  const Bin& b = TheBin();
  const crmath::ExpColumn column = expfit::fastestKernels().exp;
  std::vector<double> y(AMOUNTS);
  for (auto _ : state) {
    double e0 = 0.0;
    for (std::size_t i = 0; i < POINTS; ++i) {
      column(b.amount.data(), AMOUNTS, 0.0, b.sigma[i], b.width[i], y.data(), e0);
      benchmark::DoNotOptimize(y.data());
    }
  }
  Rate(state, static_cast<double>(POINTS * AMOUNTS));
}

void BandTransmission(benchmark::State& state) {
  const Bin& b = TheBin();
  std::vector<double> t(AMOUNTS);
  for (auto _ : state) {
    expfit::band_transmission(b.sigma, b.width, b.amount, t);
    benchmark::DoNotOptimize(t.data());
  }
  Rate(state, static_cast<double>(POINTS * AMOUNTS));
}

// 64 spectra (rows) over 16 bins of the same spectrum on `threads` threads.
void Threads(benchmark::State& state) {
  constexpr std::size_t ROWS = 64;
  constexpr std::size_t BINS = 16;
  const Bin& b = TheBin();
  std::vector<double> grid(BINS * (POINTS / BINS) + 1);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<double>(i);
  std::vector<double> edges(BINS + 1);
  for (std::size_t e = 0; e <= BINS; ++e) edges[e] = static_cast<double>(e * (POINTS / BINS));
  const expfit::SpectralCells cells = expfit::spectral_cells(grid, edges);
  std::vector<double> sigma(ROWS * grid.size());
  for (std::size_t r = 0; r < ROWS; ++r)
    for (std::size_t i = 0; i < grid.size(); ++i) sigma[r * grid.size() + i] = b.sigma[i % POINTS] * (1.0 + 0.01 * r);
  std::vector<double> amount(ROWS * BINS * AMOUNTS);
  std::vector<double> t(amount.size());
  for (auto _ : state)
    expfit::band_transmissions(sigma, grid.size(), 0, cells, 0, BINS, amount, true, t,
                               static_cast<unsigned>(state.range(0)));
  Rate(state, static_cast<double>(ROWS * cells.width().size() * AMOUNTS));
}

}  // namespace

BENCHMARK(ColumnAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BandTransmission)->Unit(benchmark::kMillisecond);
BENCHMARK(Threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
