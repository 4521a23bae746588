// The whole program: kabsmain on the bundled example in a scratch directory,
// one process per iteration (start, input, fit, reports), beside the fit of
// the same curve alone.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void KabsmainRun(benchmark::State& state) {
  // The process id keeps simultaneous runs out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("bench_kabsmain." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(EXAMPLES_DIR "/methane_trans.dat", dir / "methane_trans.dat",
                fs::copy_options::overwrite_existing);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes directory, and does so before the program is loaded, so a relative
  // KABSMAIN_BIN would be looked up in the scratch directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = KABSMAIN_BIN;
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    // posix_spawn returns an error number when it fails, and the short circuit then keeps waitpid
    // from using an unset pid. A child killed by a signal fails WIFEXITED.
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("kabsmain did not run to its normal end");
      // A break, not a return, so that the cleanup below still runs.
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  fs::remove_all(dir);
}

void FitOfTheExample(benchmark::State& state) {
  const bench::Curve& c = bench::Example();
  double KABS[expfit::NTERM + 1] = {};
  double ERMS[expfit::NLEV + 1] = {};
  for (auto _ : state) {
    expfit::EXPSUM(c.UAMT, c.TRANS, KABS, ERMS);
    benchmark::DoNotOptimize(KABS);
  }
}

}  // namespace

// Wall time, because the work happens in child processes, whose CPU time is not counted in this
// process's own.
BENCHMARK(KabsmainRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FitOfTheExample)->Unit(benchmark::kMillisecond);
