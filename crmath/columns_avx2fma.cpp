// The column exponential with AVX2 and fused multiply-add.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "crmath.h"

// Every other expression here still rounds each operation (strict_fp.h);
// only mul_add fuses.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include "exp_column.h"
#include "lanes_avx2.h"

namespace crmath {
namespace {

struct Avx2FmaOps : Avx2Lanes {
  static constexpr bool FUSED = true;
  static V mul_add(V a, V b, V c) { return V(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c))); }
};

}  // namespace

bool exp_column_avx2fma(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  return exp_column_lanes<Avx2FmaOps>(u, n, c, k, w, y, e0);
}

}  // namespace crmath

#if defined(__clang__)
#pragma clang attribute pop
#endif
