// The Gauss-Legendre nodes of the public API against roots of the Legendre
// polynomials found here another way (sign changes on a grid, then
// bisection at 300 bits), and the fixed weights against the Gauss-Legendre
// weights of those roots.

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "expfit/expfit.h"
#include "throws.h"

namespace {

constexpr mpfr_prec_t PREC = 300;

struct Big {
  mpfr_t v;
  Big() { mpfr_init2(v, PREC); }
  ~Big() { mpfr_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

// P_n(x) into p, P_{n-1}(x) into q, by the three-term recurrence.
void Legendre(int n, const mpfr_t x, mpfr_t p, mpfr_t q) {
  Big t;
  mpfr_set_ui(q, 1, MPFR_RNDN);
  mpfr_set(p, x, MPFR_RNDN);
  if (n == 0) {
    mpfr_set_ui(p, 1, MPFR_RNDN);
    return;
  }
  for (int k = 2; k <= n; ++k) {
    // P_k = ((2k - 1) x P_{k-1} - (k - 1) P_{k-2}) / k
    mpfr_mul(t.v, x, p, MPFR_RNDN);
    mpfr_mul_ui(t.v, t.v, 2 * k - 1, MPFR_RNDN);
    mpfr_mul_ui(q, q, k - 1, MPFR_RNDN);
    mpfr_sub(t.v, t.v, q, MPFR_RNDN);
    mpfr_div_ui(t.v, t.v, k, MPFR_RNDN);
    mpfr_set(q, p, MPFR_RNDN);
    mpfr_set(p, t.v, MPFR_RNDN);
  }
}

int SignAt(int n, const mpfr_t x) {
  Big p, q;
  Legendre(n, x, p.v, q.v);
  return mpfr_sgn(p.v);
}

struct Node {
  double g;       // (1 + x) / 2, rounded to nearest
  double micro;   // the weight on [0, 1] in units of 1E-6, rounded to an integer
};

// The n roots of P_n, ascending, with their weights 1 / ((1 - x^2) P_n'(x)^2)
// on [0, 1].
std::vector<Node> Roots(int n) {
  std::vector<Node> nodes;
  const int grid = 4096;
  Big lo, hi, mid;
  for (int i = 0; i < grid; ++i) {
    mpfr_set_si(lo.v, 2 * i - grid, MPFR_RNDN);
    mpfr_div_ui(lo.v, lo.v, grid, MPFR_RNDN);
    mpfr_set_si(hi.v, 2 * (i + 1) - grid, MPFR_RNDN);
    mpfr_div_ui(hi.v, hi.v, grid, MPFR_RNDN);
    // A root on a grid point (0, for odd n) is taken at the interval that
    // starts there.
    const int slo = SignAt(n, lo.v);
    const int shi = SignAt(n, hi.v);
    if (slo == 0) {
      mpfr_set(hi.v, lo.v, MPFR_RNDN);
    } else if (shi == 0 || shi == slo) {
      continue;
    } else {
      for (int step = 0; step < PREC + 10; ++step) {
        mpfr_add(mid.v, lo.v, hi.v, MPFR_RNDN);
        mpfr_div_2ui(mid.v, mid.v, 1, MPFR_RNDN);
        if (SignAt(n, mid.v) == slo)
          mpfr_set(lo.v, mid.v, MPFR_RNDN);
        else
          mpfr_set(hi.v, mid.v, MPFR_RNDN);
      }
    }
    Big g, p, q, d, w;
    mpfr_add_ui(g.v, hi.v, 1, MPFR_RNDN);
    mpfr_div_2ui(g.v, g.v, 1, MPFR_RNDN);
    // P_n'(x) = n (P_{n-1}(x) - x P_n(x)) / (1 - x^2)
    Legendre(n, hi.v, p.v, q.v);
    Big omx2;
    mpfr_sqr(omx2.v, hi.v, MPFR_RNDN);
    mpfr_ui_sub(omx2.v, 1, omx2.v, MPFR_RNDN);
    mpfr_mul(d.v, hi.v, p.v, MPFR_RNDN);
    mpfr_sub(d.v, q.v, d.v, MPFR_RNDN);
    mpfr_mul_ui(d.v, d.v, n, MPFR_RNDN);
    mpfr_div(d.v, d.v, omx2.v, MPFR_RNDN);
    mpfr_sqr(w.v, d.v, MPFR_RNDN);
    mpfr_mul(w.v, w.v, omx2.v, MPFR_RNDN);
    mpfr_ui_div(w.v, 1000000, w.v, MPFR_RNDN);
    mpfr_round(w.v, w.v);
    nodes.push_back({mpfr_get_d(g.v, MPFR_RNDN), mpfr_get_d(w.v, MPFR_RNDN)});
  }
  return nodes;
}

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(Nodes, AreTheRoundedGaussLegendreNodesOfTheWeights) {
  const auto all = expfit::nodes();
  const auto weights = expfit::weights();
  for (int m = 1; m <= expfit::level_count; ++m) {
    const int first = (1 << (m - 1)) - 1;
    const auto g = expfit::nodes(m);
    ASSERT_EQ(g.size(), static_cast<std::size_t>(1 << (m - 1)));
    EXPECT_EQ(g.data(), all.data() + first);
    const std::vector<Node> exact = Roots(1 << (m - 1));
    ASSERT_EQ(exact.size(), g.size()) << "level " << m;
    for (std::size_t j = 0; j < g.size(); ++j) {
      const int index = first + static_cast<int>(j);
      EXPECT_TRUE(SameBits(g[j], exact[j].g)) << "level " << m << " node " << j << ": " << g[j];
      // The weight as written in the table: six decimals, and one unit
      // above at the two entries that make level 5 add up to 1.
      const double micro = exact[j].micro + (index == 18 || index == 27 ? 1.0 : 0.0);
      EXPECT_EQ(weights[index], micro / 1e6) << "index " << index;
    }
  }
  EXPECT_EQ(MessageOf<std::out_of_range>([] { expfit::nodes(0); }),
            "expfit: level 0 does not exist (levels are 1 to 5)");
  EXPECT_EQ(MessageOf<std::out_of_range>([] { expfit::nodes(6); }),
            "expfit: level 6 does not exist (levels are 1 to 5)");
}

// The n roots of P_n by Newton's method at 300 bits, each from the usual
// estimate cos(pi (i - 1/4) / (n + 1/2)) taken at 300 bits, ascending as
// nodes on [0, 1] with their full weights, each rounded to nearest.
struct Full {
  double g;
  double w;
};

// P_n(x) in p, P_{n-1}(x) in q, 1 - x^2 in omx2 and
// P_n'(x) = n (P_{n-1}(x) - x P_n(x)) / (1 - x^2) in d.
void Derivative(int n, const mpfr_t x, mpfr_t p, mpfr_t q, mpfr_t omx2, mpfr_t d) {
  Legendre(n, x, p, q);
  mpfr_sqr(omx2, x, MPFR_RNDN);
  mpfr_ui_sub(omx2, 1, omx2, MPFR_RNDN);
  mpfr_mul(d, x, p, MPFR_RNDN);
  mpfr_sub(d, q, d, MPFR_RNDN);
  mpfr_mul_ui(d, d, n, MPFR_RNDN);
  mpfr_div(d, d, omx2, MPFR_RNDN);
}

std::vector<Full> NewtonRoots(int n) {
  std::vector<Full> roots;
  Big x, p, q, d, t, omx2, pi;
  mpfr_const_pi(pi.v, MPFR_RNDN);
  for (int i = n; i >= 1; --i) {
    // The estimate of the i-th largest root.
    mpfr_set_si(t.v, 4 * i - 1, MPFR_RNDN);
    mpfr_div_si(t.v, t.v, 4 * n + 2, MPFR_RNDN);
    mpfr_mul(t.v, t.v, pi.v, MPFR_RNDN);
    mpfr_cos(x.v, t.v, MPFR_RNDN);
    for (int step = 0; step < 40; ++step) {
      Derivative(n, x.v, p.v, q.v, omx2.v, d.v);
      mpfr_div(t.v, p.v, d.v, MPFR_RNDN);
      mpfr_sub(x.v, x.v, t.v, MPFR_RNDN);
    }
    Derivative(n, x.v, p.v, q.v, omx2.v, d.v);
    Big g, w;
    mpfr_add_ui(g.v, x.v, 1, MPFR_RNDN);
    mpfr_div_2ui(g.v, g.v, 1, MPFR_RNDN);
    mpfr_sqr(w.v, d.v, MPFR_RNDN);
    mpfr_mul(w.v, w.v, omx2.v, MPFR_RNDN);
    mpfr_ui_div(w.v, 1, w.v, MPFR_RNDN);
    roots.push_back({mpfr_get_d(g.v, MPFR_RNDN), mpfr_get_d(w.v, MPFR_RNDN)});
  }
  return roots;
}

// gauss_legendre(n) to the last bit, for counts where the bisection grid
// above would be too coarse too.
TEST(Nodes, GaussLegendreIsCorrectlyRounded) {
  for (int n : {1, 2, 3, 7, 16, 20, 32, 64, 100, 128}) {
    SCOPED_TRACE(n);
    const std::vector<Full> exact = NewtonRoots(n);
    const expfit::Quadrature q = expfit::gauss_legendre(n);
    ASSERT_EQ(q.samples.size(), exact.size());
    for (std::size_t j = 0; j < exact.size(); ++j) {
      if (j > 0) {
        ASSERT_GT(exact[j].g, exact[j - 1].g) << "the oracle's roots are not distinct";
      }
      EXPECT_TRUE(SameBits(q.samples[j], exact[j].g)) << j << ": " << q.samples[j] << " vs " << exact[j].g;
      EXPECT_TRUE(SameBits(q.weights[j], exact[j].w)) << j << ": " << q.weights[j] << " vs " << exact[j].w;
    }
  }
}

}  // namespace
