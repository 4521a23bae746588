// The column exponential with AVX2 and fused multiply-add.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels.h"

#pragma GCC target("avx2,fma")

#include "crexp_avx2_column.h"

namespace expfit {
namespace {

struct Avx2FmaOps : Avx2Lanes {
  static constexpr bool FUSED = true;
  static V mulAdd(V a, V b, V c) { return V(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c))); }
};

}  // namespace

bool expColumnAvx2Fma(const double* x, double* y, int n) { return expColumn4<Avx2FmaOps>(x, y, n); }

}  // namespace expfit
