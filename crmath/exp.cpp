// The scalar correctly rounded exponential: the fast path of exp_fast.h on
// one double, its edges (subnormal and near-overflow results), and the
// accurate phase (exp_accurate.cpp) for the arguments the rounding test
// leaves undecided.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "crmath.h"
#include "exp_phases.h"

#include "exp_fast.h"

namespace crmath {
namespace {

struct ScalarOps {
  using V = double;
  using U = std::uint64_t;
  static constexpr bool FUSED = false;
  static V splat(double c) { return c; }
  static V mul_add(V a, V b, V c) { return a * b + c; }
  static void table(U j, V& h, V& l) {
    h = EXP2TAB[j][0];
    l = EXP2TAB[j][1];
  }
};

double pow2(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

int exponent_of(std::uint64_t bits) {
  const auto kN = static_cast<std::int64_t>(bits - std::bit_cast<std::uint64_t>(SHIFT));
  return static_cast<int>(kN >> 9);
}

// Arguments between the fast domain and the certain 0 or +inf. The rounded w
// is scaled by 2^k in two multiplications of which only the second rounds:
// above, the product is exact or overflows to +inf, which is then the
// correctly rounded result; below, it rounds once at the precision of a
// subnormal result. That rounding of the rounded w differs from the rounding
// of the exact value only where w lies exactly on a midpoint of the
// subnormal grid and the tie went to the side the exact value is not on.
double edge_exp(double x) {
  const Approx<ScalarOps> a = approx_exp<ScalarOps>(x);
  double y0;
  double y1;
  rounded_bounds(a, y0, y1);
  if (y0 != y1) return accurate_exp(x);
  const int k = exponent_of(a.bits);
  if (k > 0) return y0 * pow2(k - 1) * 2.0;

  const double z = y0 * pow2(k + 600);  // exact, normal
  const double y = z * 0x1p-600;
  const double half = 0x1p-475;  // half the subnormal spacing 2^-1074, times 2^600
  const double d = z - y * 0x1p600;
  if (std::fabs(d) != half) return y;
  // Which side of the midpoint the exact value lies on: exp(x)/2^k - y0 is
  // (h - y0) + l (h - y0 exact) up to the fast path's error.
  const double side = (a.h - y0) + a.l;
  if (!(std::fabs(side) > EXPERR)) return accurate_exp(x);
  return (side > 0.0 ? z + half : z - half) * 0x1p-600;
}

}  // namespace

double cr_exp(double x) {
  if (x >= FASTLO && x <= FASTHI) {
    const Approx<ScalarOps> a = approx_exp<ScalarOps>(x);
    double y0;
    double y1;
    rounded_bounds(a, y0, y1);
    if (y0 == y1) return scaled<ScalarOps>(y0, a.bits);
    return accurate_exp(x);
  }
  if (x < EXPZERO) return 0.0;
  if (x > EXPINF) return std::numeric_limits<double>::infinity();
  if (std::isnan(x)) return x + x;
  return edge_exp(x);
}

bool checked_exp(double x, double& y) {
  y = cr_exp(x);
  return std::isnan(x) || (std::isinf(y) && std::isfinite(x));
}

void exp_approx(double x, double& h, double& l, int& k) {
  const Approx<ScalarOps> a = approx_exp<ScalarOps>(x);
  h = a.h;
  l = a.l;
  k = exponent_of(a.bits);
}

constinit const double EXPERRBOUND = 0x1p-70;

}  // namespace crmath
