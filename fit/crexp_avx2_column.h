#pragma once
// The column exponential four lanes at a time, shared by the AVX2 paths with
// and without fused multiply-add. Included, like crexp_kernel.h, after all
// system headers by translation units compiled for AVX2; internal linkage.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "crexp_kernel.h"
#include "kernels.h"

namespace expfit {
namespace {

typedef double V4D __attribute__((vector_size(32)));
typedef std::uint64_t V4U __attribute__((vector_size(32)));

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;

struct Avx2Lanes {
  using V = V4D;
  using U = V4U;
  static V splat(double c) { return V{c, c, c, c}; }
  // Each lane loads its pair {Th, Tl}; two unpacks sort them into lanes.
  static void table(U j, V& h, V& l) {
    const __m256d ac = _mm256_set_m128d(_mm_load_pd(EXP2TAB[j[2]]), _mm_load_pd(EXP2TAB[j[0]]));
    const __m256d bd = _mm256_set_m128d(_mm_load_pd(EXP2TAB[j[3]]), _mm_load_pd(EXP2TAB[j[1]]));
    h = V(_mm256_unpacklo_pd(ac, bd));
    l = V(_mm256_unpackhi_pd(ac, bd));
  }
};

// Lanes in the fast domain whose rounding test decides take the fast result;
// the others (undecided, NaN, outside the fast domain) go to the scalar path
// one by one. The fast domain is taken as |x| <= -FASTLO, inside
// [FASTLO, FASTHI], where no exponential fails.
template <class Ops>
bool expColumn4(const double* x, double* y, int n) {
  bool fails = false;
  int p = 0;
  for (; p + 4 <= n; p += 4) {
    V4D v;
    std::memcpy(&v, x + p, sizeof v);
    const Approx<Ops> a = approxExp<Ops>(v);
    V4D y0;
    V4D y1;
    roundedBounds(a, y0, y1);
    const V4D ax = bitsAs<V4D>(bitsAs<V4U>(v) & ~SIGN);
    const auto done = (ax <= -FASTLO) & (y0 == y1);
    const V4D r = scaled<Ops>(y0, a.bits);
    std::memcpy(y + p, &r, sizeof r);
    if (_mm256_movemask_pd(__m256d(done)) != 0xF)
      for (int q = 0; q < 4; ++q)
        if (!done[q]) fails = checkedExp(v[q], y[p + q]) || fails;
  }
  return expColumnScalar(x + p, y + p, n - p) || fails;
}

}  // namespace
}  // namespace expfit
