// The column exponential with AVX2, without fused multiply-add.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels.h"

#pragma GCC target("avx2")

#include "crexp_avx2_column.h"

namespace expfit {
namespace {

struct Avx2Ops : Avx2Lanes {
  static constexpr bool FUSED = false;
  static V mulAdd(V a, V b, V c) { return a * b + c; }
};

}  // namespace

bool expColumnAvx2(const double* x, double* y, int n) { return expColumn4<Avx2Ops>(x, y, n); }

}  // namespace expfit
