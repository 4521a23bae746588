// The fit's kernels on the baseline instruction set of x86-64: one point at
// a time (the scalar kernels), or two with SSE2.

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "crexp_column.h"
#include "expsum.h"
#include "gradient_kernel.h"
#include "kernels.h"
#include "mathfn.h"

namespace expfit {

namespace {

typedef double V2D __attribute__((vector_size(16)));
typedef std::uint64_t V2U __attribute__((vector_size(16)));

struct Sse2Ops {
  using V = V2D;
  using U = V2U;
  static constexpr int W = 2;
  static constexpr bool FUSED = false;
  static V splat(double c) { return V{c, c}; }
  static V mulAdd(V a, V b, V c) { return a * b + c; }
  // Each row of EXP2TAB is loaded as a pair, so it must lie on a 16-byte boundary. The unpacking
  // then transposes: for j = {3, 7}, h gets the first entries of rows 3 and 7 and l their second
  // entries.
  static void table(U j, V& h, V& l) {
    const __m128d a = _mm_load_pd(EXP2TAB[j[0]]);
    const __m128d b = _mm_load_pd(EXP2TAB[j[1]]);
    h = V(_mm_unpacklo_pd(a, b));
    l = V(_mm_unpackhi_pd(a, b));
  }
  template <class M>
  static bool allTrue(M m) {
    // movemask gathers the sign bit of each lane; a true comparison sets all bits of its lane, so
    // 0x3 means that both lanes hold.
    return _mm_movemask_pd(__m128d(m)) == 0x3;
  }
};

}  // namespace

bool expColumnScalar(const double* x, double* y, int n) {
  bool fails = false;
  // checkedExp stands left of the || so that it runs for each point even after a failure; the
  // other way round, the rest of y would stay unwritten.
  for (int p = 0; p < n; ++p) fails = checkedExp(x[p], y[p]) || fails;
  return fails;
}

bool expColumnSse2(const double* x, double* y, int n) { return expColumnLanes<Sse2Ops>(x, y, n); }

void gradientScalar(const double (&T)[max_terms][NPTS], int n, const double* E, const double* U,
                    const double* TR, double& S1, double& S2) {
  gradientSums<double, 1>(T, n, E, U, TR, S1, S2);
}

void gradientSse2(const double (&T)[max_terms][NPTS], int n, const double* E, const double* U,
                  const double* TR, double& S1, double& S2) {
  gradientSums<V2D, 2>(T, n, E, U, TR, S1, S2);
}

}  // namespace expfit
