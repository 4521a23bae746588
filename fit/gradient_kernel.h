#pragma once
// The per-point part of an exponent update, written once for a lane type V
// of W doubles: a double, or two or four lanes of GCC vector extensions
// (SSE2 on the baseline, AVX2). Each lane is one point and does that point's operations
// in their order; the sums over the points run lane by lane in point order.
// So every W gives the same bits. Included after all system headers by the
// translation units of the paths, each compiled for its own instruction set;
// internal linkage.

#include <cstddef>
#include <cstring>

namespace expfit {
namespace {

// Points whose model sums run side by side; the points after the last whole
// group go one at a time, with the same operations in the same order.
constexpr int GROUP = 12;

template <class V>
inline V loadLanes(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline double laneOf(double v, int) { return v; }
template <class V>
inline double laneOf(const V& v, int w) {
  return v[w];
}

// With TCALC(i) the sum of the n rows of T at point i from the last row to
// the first (the model in descending order), D(i) = E(i)*U(i):
//   S1 = sum over i of (TCALC(i)/TR(i) - 1)*D(i),  S2 = sum of D(i)*D(i)/TR(i),
// each added from 0.0 in point order.
template <class V, int W>
inline void gradientSums(const double* T, std::size_t stride, int n, int npts, const double* E,
                         const double* U, const double* TR, double& S1, double& S2) {
  static_assert(GROUP % W == 0);
  constexpr int NV = GROUP / W;
  double s1 = 0.0;
  double s2 = 0.0;
  int p = 0;
  for (; p + GROUP <= npts; p += GROUP) {
    V t[NV];
#pragma GCC unroll 6
    for (int k = 0; k < NV; ++k) t[k] = V{} + 0.0;
    for (int r = n - 1; r >= 0; --r) {
      const double* Tr = T + static_cast<std::size_t>(r) * stride + p;
#pragma GCC unroll 6
      for (int k = 0; k < NV; ++k) t[k] = loadLanes<V>(Tr + k * W) + t[k];
    }
#pragma GCC unroll 6
    for (int k = 0; k < NV; ++k) {
      const int q = p + k * W;
      const V d = loadLanes<V>(E + q) * loadLanes<V>(U + q);
      const V tr = loadLanes<V>(TR + q);
      const V g1 = (t[k] / tr - 1.0) * d;
      const V g2 = d * d / tr;
#pragma GCC unroll 4
      for (int w = 0; w < W; ++w) {
        s1 = laneOf(g1, w) + s1;
        s2 = laneOf(g2, w) + s2;
      }
    }
  }
  for (; p < npts; ++p) {
    double t = 0.0;
    for (int r = n - 1; r >= 0; --r) t = T[static_cast<std::size_t>(r) * stride + p] + t;
    const double d = E[p] * U[p];
    const double g1 = (t / TR[p] - 1.0) * d;
    const double g2 = d * d / TR[p];
    s1 = g1 + s1;
    s2 = g2 + s2;
  }
  S1 = s1;
  S2 = s2;
}

}  // namespace
}  // namespace expfit
