/*
 * Runs one fit with the fastest kernels, their exp wrapped so that it first logs each argument
 * through a file-wide pointer, which is set only while that fit runs.
 */
#include "bench_support.h"

namespace bench {

namespace {

// The recording of the fit in progress; the benchmark runs on one thread.
std::vector<double>* recording = nullptr;

bool RecordingExp(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  for (int p = 0; p < n; ++p) recording->push_back(c - k * u[p]);
  return expfit::fastestKernels().exp(u, n, c, k, w, y, e0);
}

}  // namespace

FitExps RecordFitExps(const Curve& c) {
  FitExps r;
  recording = &r.args;
  const expfit::Kernels K{expfit::fastestKernels().isa, RecordingExp,
                          expfit::fastestKernels().gradient};
  double KABS[expfit::NTERM + 1] = {};
  double ERMS[expfit::NLEV + 1] = {};
  int ITERATIONS[expfit::NLEV + 1] = {};
  expfit::EXPSUM(K, c.UAMT, c.TRANS, KABS, ERMS, &ITERATIONS);
  recording = nullptr;
  for (int m = 1; m <= expfit::NLEV; ++m) {
    // Each iteration at level m counts 10 * 2^(m-1) updates: 100 iterations at level 3 add 4000.
    r.updates += 10LL * ITERATIONS[m] * (1 << (m - 1));
    r.errors += ITERATIONS[m];
  }
  return r;
}

}  // namespace bench
