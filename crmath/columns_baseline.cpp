// The column exponential on the baseline instruction set of x86-64: one
// point at a time, or two with SSE2.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "crmath.h"
#include "exp_column.h"

namespace crmath {

namespace {

typedef double V2D __attribute__((vector_size(16)));
typedef std::uint64_t V2U __attribute__((vector_size(16)));

struct Sse2Ops {
  using V = V2D;
  using U = V2U;
  static constexpr int W = 2;
  static constexpr bool FUSED = false;
  static V splat(double c) { return V{c, c}; }
  static V mul_add(V a, V b, V c) { return a * b + c; }
  static void table(U j, V& h, V& l) {
    const __m128d a = _mm_load_pd(EXP2TAB[j[0]]);
    const __m128d b = _mm_load_pd(EXP2TAB[j[1]]);
    h = V(_mm_unpacklo_pd(a, b));
    l = V(_mm_unpackhi_pd(a, b));
  }
  template <class M>
  static bool all_true(M m) {
    return _mm_movemask_pd(__m128d(m)) == 0x3;
  }
};

}  // namespace

bool exp_column_scalar(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  bool fails = false;
  for (int p = 0; p < n; ++p) {
    double s;
    fails = checked_exp(c - k * u[p], s) || fails;
    if (p == 0) e0 = s;
    y[p] = s * w;
  }
  return fails;
}

bool exp_column_sse2(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  return exp_column_lanes<Sse2Ops>(u, n, c, k, w, y, e0);
}

}  // namespace crmath
