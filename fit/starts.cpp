// The starting exponents of a level (starts.h).

#include "starts.h"

#include <algorithm>

#include "crmath.h"
#include "mathfn.h"
#include "method.h"

namespace expfit {

namespace {

// a / b rounded down, for b > 0.
long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// 5^(1/NBEG) correctly rounded for NBEG = 1, 2, 4, 8, 16, by level (the unit
// tests check them against MPFR where it is installed).
const double FIVEROOT[NLEV + 1] = {0.0, 0x1.4p+2, 0x1.1e3779b97f4a8p+1, 0x1.7ecf2d7f7566ep+0,
                                   0x1.390c5710d7313p+0, 0x1.1b17379d4f14dp+0};

double startSpread(int n) {
  for (int m = 1; m <= NLEV; ++m)
    if (n == 1 << (m - 1)) return FIVEROOT[m];
  return crmath::cr_exp(crmath::cr_log(start_spread) / n);
}

int startPoint(int n, int terms, int j) {
  const long long num = static_cast<long long>(n) *
                        (static_cast<long long>(start_middle) * terms + static_cast<long long>(start_reach) * (terms - 1 - 2 * j));
  const long long den = static_cast<long long>(point_count) * terms;
  // Rounded half up: floor(num / den + 1/2).
  const long long i = floorDiv(2 * num + den, 2 * den);
  return static_cast<int>(std::clamp<long long>(i, 1, n));
}

void startExponents(const Points& P, int terms, int level, bool program, double* k) {
  const double spread = startSpread(terms);
  for (int j = 0; j < terms; ++j) {
    const int i = startPoint(P.n, terms, j) - 1;
    double L;
    if (program) {
      try {
        L = XLOG(P.t[i]);
      } catch (const MathError& e) {
        throw e.at(level, P.numberOf(i));
      }
    } else {
      L = crmath::cr_log(P.t[i]);
    }
    double kj = -(L / P.u[i]);
    if (!program && !(kj >= 0.0)) kj = 0.0;
    if (j > 0) {
      const double pushed = spread * k[j - 1];
      if (pushed >= kj) kj = pushed;
    }
    k[j] = kj;
  }
}

void interpolatedStart(std::span<const double> kp, std::span<const double> gp, std::span<const double> g,
                       double* k) {
  std::size_t a = 0;
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (a + 1 < gp.size() && gp[a + 1] <= g[j]) ++a;
    if (g[j] <= gp.front()) {
      k[j] = kp.front();
    } else if (a + 1 >= gp.size()) {
      k[j] = kp.back();
    } else {
      const double f = (g[j] - gp[a]) / (gp[a + 1] - gp[a]);
      k[j] = kp[a] + f * (kp[a + 1] - kp[a]);
    }
    if (j > 0 && k[j] < k[j - 1]) k[j] = k[j - 1];
  }
}

// Each term of the level before stands for the g of its weight, laid end to
// end from 0; k at a sample g is that of the term whose g holds it.
void stepStart(std::span<const double> kp, std::span<const double> wp, std::span<const double> g, double* k) {
  std::size_t i = 0;
  double upper = wp[0];
  for (std::size_t j = 0; j < g.size(); ++j) {
    while (i + 1 < kp.size() && g[j] >= upper) upper += wp[++i];
    k[j] = kp[i];
  }
}

}  // namespace expfit
