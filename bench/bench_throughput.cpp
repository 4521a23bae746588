// Throughput on many curves: 1,000 random band models fitted by fit_many on
// 1, 2, 4, ... threads up to the hardware's, against the same curves fitted
// the way a batch is run without the library, one kabsmain process per curve
// in its own directory, with as many processes at a time as the batch has
// threads.
//
// Each curve is the Malkmus random band model
//
//   T(u) = exp(-(pi B / 2) (sqrt(1 + 4 S u / (pi B)) - 1))
//
// with the line strength over spacing S and the width parameter B drawn
// log-uniformly from a seeded generator, at 60 amounts log-spaced over five
// decades. The input files of the processes are written before the timing;
// what a process does, reading its input and writing its reports included,
// is timed.
//
// The batch runs in the program's frame, as the processes fit; beside it,
// the same curves in the general frame (General), its five levels of 1 to
// 16 terms refined jointly.
//
// Counters: fits_per_s; on the batch's rows speedup, the rate over that of
// one thread; on the processes' rows batch_vs_processes, the batch's rate
// over the processes' rate at the same count; on the general frame's rows
// general_vs_program, its rate over the program frame's batch at the same
// count. With repetitions, the rate of
// the reference is the median of its repetitions.

#include <array>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "expfit/expfit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int CURVES = 1000;

// A uniform number in [lo, hi) on a log scale, from the top 53 bits of the
// generator: the same draws with every standard library, which
// std::uniform_real_distribution does not promise.
double LogUniform(std::mt19937_64& gen, double lo, double hi) {
  const double r = static_cast<double>(gen() >> 11) * 0x1p-53;
  return lo * std::pow(hi / lo, r);
}

// A curve with its own storage; fit_many takes views of it.
struct Stored {
  std::array<double, expfit::point_count> amount{};
  std::array<double, expfit::point_count> transmission{};
};

std::vector<Stored> BandModels() {
  std::mt19937_64 gen(20261222);
  std::vector<Stored> curves(CURVES);
  for (Stored& c : curves) {
    const double S = LogUniform(gen, 0.1, 10.0);   // (atm cm)^-1
    const double B = LogUniform(gen, 0.01, 1.0);
    const double y = std::numbers::pi * B / 2.0;
    for (int i = 0; i < expfit::point_count; ++i) {
      const double u = 1e-3 * std::pow(10.0, 5.0 * i / (expfit::point_count - 1));
      c.amount[i] = u;
      c.transmission[i] = std::exp(-y * (std::sqrt(1.0 + 4.0 * S * u / (std::numbers::pi * B)) - 1.0));
    }
  }
  return curves;
}

const std::vector<expfit::Curve>& Curves() {
  static const std::vector<Stored> stored = BandModels();
  static const std::vector<expfit::Curve> curves = [] {
    std::vector<expfit::Curve> v;
    for (const Stored& c : stored) v.push_back({c.amount, c.transmission});
    return v;
  }();
  return curves;
}

// One directory per curve holding its methane_trans.dat, written with 17
// significant digits so that the program reads the same doubles.
class Directories {
 public:
  Directories() : root_(fs::temp_directory_path() / ("bench_throughput." + std::to_string(getpid()))) {
    const std::vector<expfit::Curve>& curves = Curves();
    for (std::size_t k = 0; k < curves.size(); ++k) {
      const fs::path dir = root_ / std::to_string(k);
      fs::create_directories(dir);
      std::FILE* f = std::fopen((dir / "methane_trans.dat").c_str(), "w");
      if (!f) throw std::runtime_error("cannot write " + dir.string());
      for (int i = 0; i < expfit::point_count; ++i)
        std::fprintf(f, "%.16E %.16E\n", curves[k].amount[i], curves[k].transmission[i]);
      std::fclose(f);
      dirs_.push_back(dir.string());
    }
  }
  ~Directories() { fs::remove_all(root_); }
  const std::vector<std::string>& dirs() const { return dirs_; }

 private:
  fs::path root_;
  std::vector<std::string> dirs_;
};

// Rates measured so far in this run, by count, one per repetition; the
// ratios take the median of the reference's repetitions.
std::map<int, std::vector<double>> batch_rates;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double Rate(benchmark::State& state, double seconds) {
  const double rate = static_cast<double>(state.iterations()) * CURVES / seconds;
  state.counters["fits_per_s"] = rate;
  return rate;
}

// The batch's rate in `settings`, fitting every curve once per iteration.
double BatchRate(benchmark::State& state, const expfit::Settings& settings) {
  const std::vector<expfit::Curve>& curves = Curves();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<expfit::Outcome> outcomes = expfit::fit_many(curves, settings, threads);
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(t.count());
    seconds += t.count();
    for (const expfit::Outcome& o : outcomes)
      if (!std::holds_alternative<expfit::Fit>(o)) state.SkipWithError("a curve was not fitted");
    benchmark::DoNotOptimize(outcomes.data());
  }
  return Rate(state, seconds);
}

void Batch(benchmark::State& state) {
  const double rate = BatchRate(state, expfit::Settings::program());
  const int threads = static_cast<int>(state.range(0));
  batch_rates[threads].push_back(rate);
  if (batch_rates.count(1)) state.counters["speedup"] = rate / Median(batch_rates[1]);
}

void General(benchmark::State& state) {
  const double rate = BatchRate(state, expfit::Settings{});
  const int threads = static_cast<int>(state.range(0));
  if (batch_rates.count(threads)) state.counters["general_vs_program"] = rate / Median(batch_rates[threads]);
}

// Starts the program in `dir` with its standard output on /dev/null.
bool Spawn(const std::string& dir) {
  char program[] = KABSMAIN_BIN;
  char* const argv[] = {program, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int err = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0;
}

// Runs the program once per curve, `count` processes at a time.
void Processes(benchmark::State& state) {
  static const Directories directories;
  const std::vector<std::string>& dirs = directories.dirs();
  const int count = static_cast<int>(state.range(0));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    int running = 0;
    bool failed = false;
    for (;;) {
      while (!failed && running < count && next < dirs.size()) {
        if (Spawn(dirs[next++]))
          ++running;
        else
          failed = true;
      }
      int status;
      if (running == 0 || wait(&status) < 0) break;
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    }
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(t.count());
    seconds += t.count();
    if (failed) state.SkipWithError("a kabsmain process failed");
  }
  const double rate = Rate(state, seconds);
  if (batch_rates.count(count)) state.counters["batch_vs_processes"] = Median(batch_rates[count]) / rate;
}

// 1, 2, 4, ... and the number of hardware threads itself.
std::vector<int> Counts() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Each count's batch and processes run one after the other, so that both
  // meet the same load of the machine.
  for (int n : Counts()) {
    benchmark::RegisterBenchmark("Batch", Batch)->Arg(n)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Processes", Processes)->Arg(n)->ArgName("processes")->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("General", General)->Arg(n)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
