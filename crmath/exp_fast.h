#pragma once
// Fast path of the correctly rounded exponential, written once for a lane
// type: a double on the scalar path, two doubles with SSE2, four with AVX2.
// Each of those paths includes this header into its own translation unit compiled for
// its own instruction set, after all system headers; everything here has
// internal linkage, so no copy built for one instruction set can stand in for
// another at link time.
//
// The lane operations come from an Ops type:
//   V, U           lanes of doubles and of their 64-bit patterns
//   FUSED          whether mul_add rounds once (fused multiply-add)
//   splat(c)       c in every lane
//   mul_add(a,b,c)  a*b + c, rounded once if FUSED, else twice
//   table(j, h, l) h, l = EXP2TAB[j][0], EXP2TAB[j][1] lane by lane
//
// Method. x = kN*ln2/512 + r with kN = 512k + j, 0 <= j < 512, and
//   exp(x) = 2^k * 2^(j/512) * exp(r),  |r| < 6.77e-4 < 2^-10.5
// (ln2/1024 and what the rounding of x*512/ln2 adds, < 2^-32 of it).
// approx_exp returns w = h + l ~ 2^(j/512)*exp(r) (0.9993 < w < 2.0014) and
// the bits from which k follows. Its absolute error is below 2^-70.1:
//   reduction: rh = x - kN*L1 is exact (L1 has 29 bits and |kN| < 2^20;
//     where kN != 0, |x| > 2^-11, so x and kN*L1 are multiples of ulp(x),
//     which lies in [2^-63, 2^-38], and differ by less than 2^-10);
//     m = -kN*L2 rounded, and rhi + rlo = rh + m exactly (fast two-sum: rh
//     is a multiple of ulp(x), a multiple of ulp(m) as |m| < 2^-34 |x|).
//     The rounding of m (< 2^-77) and the rest of ln2/512 - L1 - L2
//     (< 2^-98 times kN): < 2^-76, times w: 2^-75;
//   dropping rlo*(exp(rhi) - 1): |rlo| <= 2^-64, so < 2^-74.5, times 2: 2^-73.5;
//   q = exp(rhi) - 1 - rhi by Taylor to degree 5: remainder < 1.0001*r^6/720
//     < 2^-72.6, times 2: 2^-71.6; its evaluation, q < 2^-22, in at most
//     three roundings of relative 2^-53 that reach the result: 2^-72.5;
//   s = rlo + q and Th*s, rounded: 2^-75 and 2^-74;
//   Th*rhi as p1 + p2: p1 = Th times the 26-bit half of rhi is exact, p2 the
//     other half (< 2^-35.5) rounded: 2^-89; exact where FUSED;
//   Th + p1 = hi + e exactly (fast two-sum, |p1| < |Th|);
//   Tl*(1 + rhi + s) with Tl < 2^-26 and the table's own 2^-80: < 2^-79.9;
//   the three additions that form l, each below 2^-20: 3 * 2^-74.
// Sum: 29.1 * 2^-75 < 2^-70.1. A fused mul_add rounds once where the count
// above has two roundings, so the bound holds on every path.
//
// Rounding test. With E = 2^-69, y0 = h + (l - E) and y1 = h + (l + E). The
// inner roundings move l by at most 2^-73.6, so y0 <= RN(exact) <= y1, and
// y0 == y1 proves y0 the correctly rounded w. The scaling by 2^k is exact
// wherever the result is a normal number. About one argument in 2^16 falls
// within E of a midpoint and is left undecided.

#include <cstdint>

#include "exp_table.h"

namespace crmath {
namespace {

// Fast domain: every result is a normal number, so scaling by 2^k is an
// addition to the exponent bits. Outside: certainly 0 below EXPZERO (exp(-746)
// is below half the smallest denormal), certainly above the double range
// beyond EXPINF (exp(709.79) > DBL_MAX), the subnormal and near-overflow
// edges between.
constexpr double FASTLO = -707.0;
constexpr double FASTHI = 708.0;
constexpr double EXPZERO = -746.0;
constexpr double EXPINF = 709.79;

constexpr double EXPERR = 0x1p-69;  // E of the rounding test

constexpr double INVL = 0x1.71547652b82fep+9;    // 512/ln2
constexpr double L1 = 0x1.62e42ffp-10;           // ln2/512 to 29 bits
constexpr double L2 = -0x1.718432a1b0e26p-44;    // ln2/512 - L1
constexpr double SHIFT = 0x1.8p52;               // rounds to an integer
constexpr double SPLIT = 0x1p27 + 1.0;           // Veltkamp: 26 + 26 bits
constexpr double C3 = 1.0 / 6.0;
constexpr double C4 = 1.0 / 24.0;
constexpr double C5 = 1.0 / 120.0;
constexpr std::uint64_t JMASK = 511;

// std::bit_cast for lane types: std::bit_cast itself is a template from a
// system header, instantiated outside this file's instruction set.
template <class To, class From>
inline To bits_as(const From& f) {
  return __builtin_bit_cast(To, f);
}

template <class Ops>
struct Approx {
  typename Ops::V h;
  typename Ops::V l;
  typename Ops::U bits;  // of x*INVL + SHIFT: kN in the low bits
};

template <class Ops>
inline Approx<Ops> approx_exp(typename Ops::V x) {
  using V = typename Ops::V;
  using U = typename Ops::U;
  const V t = Ops::mul_add(x, Ops::splat(INVL), Ops::splat(SHIFT));
  const V kN = t - SHIFT;
  const U bits = bits_as<U>(t);

  const V rh = Ops::mul_add(kN, Ops::splat(-L1), x);
  const V m = kN * -L2;
  const V rhi = rh + m;
  const V rlo = (rh - rhi) + m;

  V p = Ops::mul_add(rhi, Ops::splat(C5), Ops::splat(C4));
  p = Ops::mul_add(rhi, p, Ops::splat(C3));
  p = Ops::mul_add(rhi, p, Ops::splat(0.5));
  const V q = (rhi * rhi) * p;
  const V s = rlo + q;

  V th;
  V tl;
  Ops::table(bits & JMASK, th, tl);
  V p1;
  V p2;
  if constexpr (Ops::FUSED) {
    p1 = th * rhi;
    p2 = Ops::mul_add(th, rhi, -p1);
  } else {
    const V c = rhi * SPLIT;
    const V r1 = c - (c - rhi);
    p1 = th * r1;
    p2 = th * (rhi - r1);
  }
  const V hi = th + p1;
  const V e = (th - hi) + p1;
  const V u = rhi + s;
  const V l = (Ops::mul_add(th, s, tl) + Ops::mul_add(tl, u, p2)) + e;
  return {hi, l, bits};
}

// y0 and y1 of the rounding test; equal when y0 is the rounded w.
template <class Ops>
inline void rounded_bounds(const Approx<Ops>& a, typename Ops::V& y0, typename Ops::V& y1) {
  y0 = a.h + (a.l - EXPERR);
  y1 = a.h + (a.l + EXPERR);
}

// y * 2^k for a rounded w = y, in the fast domain.
template <class Ops>
inline typename Ops::V scaled(typename Ops::V y, typename Ops::U bits) {
  using U = typename Ops::U;
  return bits_as<typename Ops::V>(bits_as<U>(y) + ((bits & ~JMASK) << 43));
}

}  // namespace
}  // namespace crmath
