#pragma once
// The column exponential W lanes at a time, on the fast path of exp_fast.h.
// Included like that header, after all system headers, by the translation
// units of the vector paths; internal linkage. Besides the fast path's lane
// operations, Ops has
//   W            lanes per vector
//   all_true(m)   whether every lane of a comparison result is set

#include <cstdint>
#include <cstring>

#include "crmath.h"
#include "exp_fast.h"

namespace crmath {
namespace {

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;

// Points per pass of exp_column_lanes.
constexpr int CHUNK = 64;

// The column of crmath.h's ExpColumn, in three passes over each chunk of
// points: the arguments, the exponentials, the weights. Apart, each pass is
// a short chain of operations per lane, which the processor overlaps across
// lanes; the exponentials' long chain does not grow by the other two.
// Lanes in the fast domain whose rounding test decides take the fast
// result; the others (undecided, NaN, outside the fast domain) go to the
// scalar path one by one. The fast domain is taken as |x| <= -FASTLO,
// inside [FASTLO, FASTHI], where no exponential fails.
template <class Ops>
bool exp_column_lanes(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  using V = typename Ops::V;
  using U = typename Ops::U;
  constexpr int W = Ops::W;
  const V cv = Ops::splat(c);
  const V kv = Ops::splat(k);
  const V wv = Ops::splat(w);
  bool fails = false;
  for (int p0 = 0; p0 < n; p0 += CHUNK) {
    const int m = n - p0 < CHUNK ? n - p0 : CHUNK;
    const int mv = m - m % W;  // points in whole vectors
    double x[CHUNK];
    for (int p = 0; p < mv; p += W) {
      V v;
      std::memcpy(&v, u + p0 + p, sizeof v);
      const V a = cv - kv * v;
      std::memcpy(x + p, &a, sizeof a);
    }
    for (int p = mv; p < m; ++p) x[p] = c - k * u[p0 + p];

    double* yc = y + p0;
    for (int p = 0; p < mv; p += W) {
      V v;
      std::memcpy(&v, x + p, sizeof v);
      const Approx<Ops> a = approx_exp<Ops>(v);
      V y0;
      V y1;
      rounded_bounds(a, y0, y1);
      const V ax = bits_as<V>(bits_as<U>(v) & ~SIGN);
      const auto done = (ax <= -FASTLO) & (y0 == y1);
      const V r = scaled<Ops>(y0, a.bits);
      std::memcpy(yc + p, &r, sizeof r);
      if (!Ops::all_true(done))
        for (int q = 0; q < W; ++q)
          if (!done[q]) fails = checked_exp(x[p + q], yc[p + q]) || fails;
    }
    for (int p = mv; p < m; ++p) fails = checked_exp(x[p], yc[p]) || fails;
    if (p0 == 0) e0 = yc[0];

    for (int p = 0; p < mv; p += W) {
      V e;
      std::memcpy(&e, yc + p, sizeof e);
      e = e * wv;
      std::memcpy(yc + p, &e, sizeof e);
    }
    for (int p = mv; p < m; ++p) yc[p] = yc[p] * w;
  }
  return fails;
}

}  // namespace
}  // namespace crmath
