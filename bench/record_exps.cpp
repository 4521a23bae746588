#include "bench_support.h"

namespace bench {

namespace {

// The recording of the fit in progress; the benchmark runs on one thread.
std::vector<double>* recording = nullptr;

bool RecordingExp(const double* x, double* y, int n) {
  recording->insert(recording->end(), x, x + n);
  return expfit::fastestKernels().exp(x, y, n);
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
  for (int m = 1; m <= expfit::NLEV; ++m) r.updates += 10LL * ITERATIONS[m] * (1 << (m - 1));
  return r;
}

}  // namespace bench
