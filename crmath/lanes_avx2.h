#pragma once
// Four lanes of doubles with AVX2, for exp_column.h.
// Included after all system headers by translation units compiled for AVX2;
// internal linkage.

#include <immintrin.h>

#include <cstdint>

#include "exp_table.h"

namespace crmath {
namespace {

typedef double V4D __attribute__((vector_size(32)));
typedef std::uint64_t V4U __attribute__((vector_size(32)));

struct Avx2Lanes {
  using V = V4D;
  using U = V4U;
  static constexpr int W = 4;
  static V splat(double c) { return V{c, c, c, c}; }
  // Each lane loads its pair {Th, Tl}; two unpacks sort them into lanes.
  static void table(U j, V& h, V& l) {
    const __m256d ac = _mm256_set_m128d(_mm_load_pd(EXP2TAB[j[2]]), _mm_load_pd(EXP2TAB[j[0]]));
    const __m256d bd = _mm256_set_m128d(_mm_load_pd(EXP2TAB[j[3]]), _mm_load_pd(EXP2TAB[j[1]]));
    h = V(_mm256_unpacklo_pd(ac, bd));
    l = V(_mm256_unpackhi_pd(ac, bd));
  }
  template <class M>
  static bool all_true(M m) {
    return _mm256_movemask_pd(__m256d(m)) == 0xF;
  }
};

}  // namespace
}  // namespace crmath
