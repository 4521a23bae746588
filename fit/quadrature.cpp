// Gauss-Legendre quadratures in double-double arithmetic: Newton's method on
// the three-term recurrence of the Legendre polynomials, then one rounding
// of each node and weight to the nearest double. Only + - * / are used, each
// correctly rounded (and never fused: the library builds with
// -ffp-contract=off), so every machine computes the same bits.

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "expfit/quadrature.h"
#include "text.h"

namespace expfit {

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct DD {
  double hi;
  double lo;
};

DD twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Dekker's product: each factor split into halves of 26 bits.
DD twoProd(double a, double b) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double ca = splitter * a;
  const double ah = ca - (ca - a);
  const double al = a - ah;
  const double cb = splitter * b;
  const double bh = cb - (cb - b);
  const double bl = b - bh;
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD operator+(DD a, DD b) {
  DD s = twoSum(a.hi, b.hi);
  DD t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = fastTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return fastTwoSum(s.hi, s.lo);
}

DD operator-(DD a) { return {-a.hi, -a.lo}; }
DD operator-(DD a, DD b) { return a + (-b); }

DD operator*(DD a, DD b) {
  DD p = twoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return fastTwoSum(p.hi, p.lo);
}

DD operator/(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = a - b * DD{q1, 0.0};
  const double q2 = r.hi / b.hi;
  r = r - b * DD{q2, 0.0};
  const double q3 = r.hi / b.hi;
  return DD{q1, 0.0} + DD{q2, 0.0} + DD{q3, 0.0};
}

DD dd(double x) { return {x, 0.0}; }

// cos(x) for x in [0, pi] by its Taylor series in plain doubles: only the
// starting guess of Newton's method, so that it too is the same everywhere.
double startCos(double x) {
  double term = 1.0;
  double sum = 1.0;
  const double x2 = x * x;
  for (int k = 1; k <= 40; ++k) {
    term = -term * x2 / (static_cast<double>(2 * k - 1) * static_cast<double>(2 * k));
    sum += term;
  }
  return sum;
}

// P_n(x) and P_{n-1}(x).
void legendre(int n, DD x, DD& pn, DD& pn1) {
  DD p0 = dd(1.0);
  DD p1 = x;
  if (n == 0) {
    pn = p0;
    pn1 = dd(0.0);
    return;
  }
  for (int k = 1; k < n; ++k) {
    const DD p2 = (dd(2.0 * k + 1.0) * x * p1 - dd(static_cast<double>(k)) * p0) / dd(k + 1.0);
    p0 = p1;
    p1 = p2;
  }
  pn = p1;
  pn1 = p0;
}

// Newton steps until the step is below this fraction of the root (the
// double-double resolution is about 1E-32), and at most this many.
constexpr double newton_resolution = 1e-30;
constexpr int newton_cap = 100;

// The nodes on [0, 1] ascending and the weights, in double-double.
void gaussLegendreDD(int n, std::vector<DD>& nodes, std::vector<DD>& weights) {
  nodes.assign(static_cast<std::size_t>(n), dd(0.0));
  weights.assign(static_cast<std::size_t>(n), dd(0.0));
  for (int i = 1; i <= n; ++i) {
    // The i-th largest root of P_n, from the usual estimate.
    DD x = dd(startCos(std::numbers::pi * (i - 0.25) / (n + 0.5)));
    DD pn{}, pn1{}, dp{};
    for (int step = 0; step < newton_cap; ++step) {
      legendre(n, x, pn, pn1);
      // P'_n(x) = n (x P_n - P_{n-1}) / (x^2 - 1)
      dp = dd(static_cast<double>(n)) * (x * pn - pn1) / (x * x - dd(1.0));
      const DD dx = pn / dp;
      x = x - dx;
      if (std::fabs(dx.hi) <= newton_resolution * std::fabs(x.hi) || dx.hi == 0.0) break;
    }
    legendre(n, x, pn, pn1);
    dp = dd(static_cast<double>(n)) * (x * pn - pn1) / (x * x - dd(1.0));
    // On [0, 1]: node (1 - x)/2, ascending with i; weight 1/((1 - x^2) P'_n(x)^2),
    // half the weight on [-1, 1].
    nodes[static_cast<std::size_t>(i - 1)] = (dd(1.0) - x) * dd(0.5);
    weights[static_cast<std::size_t>(i - 1)] = dd(1.0) / ((dd(1.0) - x * x) * dp * dp);
  }
}

void checkCount(int n, const char* what) {
  if (n < 1 || n > max_level_terms)
    throw std::invalid_argument(std::string(what) + ": n must be 1 to " + std::to_string(max_level_terms) +
                                ", got " + std::to_string(n));
}

double rounded(DD x) { return x.hi + x.lo; }

}  // namespace

Quadrature gauss_legendre(int n) {
  checkCount(n, "gauss_legendre");
  std::vector<DD> g, w;
  gaussLegendreDD(n, g, w);
  Quadrature q;
  for (int i = 0; i < n; ++i) {
    q.samples.push_back(rounded(g[static_cast<std::size_t>(i)]));
    q.weights.push_back(rounded(w[static_cast<std::size_t>(i)]));
  }
  return q;
}

Quadrature split_gauss_legendre(int n) {
  checkCount(n, "split_gauss_legendre");
  if (n % 2 != 0)
    throw std::invalid_argument("split_gauss_legendre: n must be even, got " + std::to_string(n));
  std::vector<DD> g, w;
  gaussLegendreDD(n / 2, g, w);
  const DD lower = dd(9.0) / dd(10.0);  // 0.9, exactly as a double-double
  const DD upper = dd(1.0) / dd(10.0);
  Quadrature q;
  for (std::size_t i = 0; i < g.size(); ++i) {
    q.samples.push_back(rounded(lower * g[i]));
    q.weights.push_back(rounded(lower * w[i]));
  }
  for (std::size_t i = 0; i < g.size(); ++i) {
    q.samples.push_back(rounded(lower + upper * g[i]));
    q.weights.push_back(rounded(upper * w[i]));
  }
  return q;
}

Quadrature quadrature(std::span<const double> samples, std::span<const double> weights) {
  // Weights may add up to 1 within this, for rounding in the caller's table.
  constexpr double weight_sum_tolerance = 1e-12;
  if (samples.size() != weights.size())
    throw std::invalid_argument("quadrature: " + std::to_string(samples.size()) + " samples but " +
                                std::to_string(weights.size()) + " weights");
  if (samples.empty() || samples.size() > static_cast<std::size_t>(max_level_terms))
    throw std::invalid_argument("quadrature: 1 to " + std::to_string(max_level_terms) + " samples needed, got " +
                                std::to_string(samples.size()));
  double sum = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string at = " at index " + std::to_string(i);
    if (!(samples[i] > 0.0 && samples[i] < 1.0))
      throw std::invalid_argument("quadrature: sample " + shown(samples[i]) + at + " is not inside (0, 1)");
    if (i > 0 && !(samples[i] > samples[i - 1]))
      throw std::invalid_argument("quadrature: sample " + shown(samples[i]) + at +
                                  " is not above the one before it");
    if (!(weights[i] > 0.0 && std::isfinite(weights[i])))
      throw std::invalid_argument("quadrature: weight " + shown(weights[i]) + at +
                                  " is not positive and finite");
    sum += weights[i];
  }
  if (!(std::fabs(sum - 1.0) <= weight_sum_tolerance))
    throw std::invalid_argument("quadrature: the weights add up to " + shown(sum) +
                                ", not 1 within 1e-12");
  return Quadrature{{samples.begin(), samples.end()}, {weights.begin(), weights.end()}};
}

}  // namespace expfit
