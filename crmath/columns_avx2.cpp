// The column exponential with AVX2, without fused multiply-add.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "crmath.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "exp_column.h"
#include "lanes_avx2.h"

namespace crmath {
namespace {

struct Avx2Ops : Avx2Lanes {
  static constexpr bool FUSED = false;
  static V mul_add(V a, V b, V c) { return a * b + c; }
};

}  // namespace

bool exp_column_avx2(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  return exp_column_lanes<Avx2Ops>(u, n, c, k, w, y, e0);
}

}  // namespace crmath

#if defined(__clang__)
#pragma clang attribute pop
#endif
