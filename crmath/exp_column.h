#pragma once
// The column exponential W lanes at a time, on the fast path of exp_fast.h.
// Included like that header, after all system headers, by the translation
// units of the vector paths; internal linkage. Besides the fast path's lane
// operations, Ops has
//   W            lanes per vector
//   allTrue(m)   whether every lane of a comparison result is set

#include <cstdint>
#include <cstring>

#include "crmath.h"
#include "exp_fast.h"

namespace crmath {
namespace {

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;

// The column of crmath.h's ExpColumn. Lanes in the fast domain whose rounding
// test decides take the fast result; the others (undecided, NaN, outside the
// fast domain) go to the scalar path one by one. The fast domain is taken as
// |x| <= -FASTLO, inside [FASTLO, FASTHI], where no exponential fails.
template <class Ops>
bool expColumnLanes(const double* u, int n, double c, double k, double w, double* y, double& e0) {
  using V = typename Ops::V;
  using U = typename Ops::U;
  constexpr int W = Ops::W;
  const V cv = Ops::splat(c);
  const V kv = Ops::splat(k);
  const V wv = Ops::splat(w);
  bool fails = false;
  int p = 0;
  for (; p + W <= n; p += W) {
    V v;
    std::memcpy(&v, u + p, sizeof v);
    const V x = cv - kv * v;
    const Approx<Ops> a = approxExp<Ops>(x);
    V y0;
    V y1;
    roundedBounds(a, y0, y1);
    const V ax = bitsAs<V>(bitsAs<U>(x) & ~SIGN);
    const auto done = (ax <= -FASTLO) & (y0 == y1);
    V e = scaled<Ops>(y0, a.bits);
    if (!Ops::allTrue(done))
      for (int q = 0; q < W; ++q)
        if (!done[q]) {
          double s;
          fails = checkedExp(x[q], s) || fails;
          e[q] = s;
        }
    if (p == 0) e0 = e[0];
    const V r = e * wv;
    std::memcpy(y + p, &r, sizeof r);
  }
  for (; p < n; ++p) {
    double s;
    fails = checkedExp(c - k * u[p], s) || fails;
    if (p == 0) e0 = s;
    y[p] = s * w;
  }
  return fails;
}

}  // namespace
}  // namespace crmath
