#pragma once
// The column exponential W lanes at a time, on the fast path of
// crexp_kernel.h. Included like that header, after all system headers, by
// the translation units of the vector paths; internal linkage. Besides the
// kernel's lane operations, Ops has
//   W            lanes per vector
//   allTrue(m)   whether every lane of a comparison result is set

#include <cstdint>
#include <cstring>

#include "crexp_kernel.h"
#include "kernels.h"
#include "mathfn.h"

namespace expfit {
namespace {

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;

// Lanes in the fast domain whose rounding test decides take the fast result;
// the others (undecided, NaN, outside the fast domain) go to the scalar path
// one by one. The fast domain is taken as |x| <= -FASTLO, inside
// [FASTLO, FASTHI], where no exponential fails.
template <class Ops>
bool expColumnLanes(const double* x, double* y, int n) {
  using V = typename Ops::V;
  using U = typename Ops::U;
  constexpr int W = Ops::W;
  bool fails = false;
  int p = 0;
  for (; p + W <= n; p += W) {
    V v;
    std::memcpy(&v, x + p, sizeof v);
    const Approx<Ops> a = approxExp<Ops>(v);
    V y0;
    V y1;
    roundedBounds(a, y0, y1);
    const V ax = bitsAs<V>(bitsAs<U>(v) & ~SIGN);
    const auto done = (ax <= -FASTLO) & (y0 == y1);
    const V r = scaled<Ops>(y0, a.bits);
    std::memcpy(y + p, &r, sizeof r);
    if (!Ops::allTrue(done))
      for (int q = 0; q < W; ++q)
        if (!done[q]) fails = checkedExp(v[q], y[p + q]) || fails;
  }
  for (; p < n; ++p) fails = checkedExp(x[p], y[p]) || fails;
  return fails;
}

}  // namespace
}  // namespace expfit
