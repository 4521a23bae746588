// The joint refinement of a level (least_squares.h). The parameters are
// x_j = log k_j: the sensitivity of the model to x_j, -u k_j w_j exp(-k_j u),
// does not depend on the unit of the amounts, and one step can move an
// exponent by decades without leaving the positive axis. Steps are damped
// Gauss-Newton steps with Marquardt's scaling; the exponents' order and
// bounds are kept by projecting every trial point (exponents that meet
// become equal), and a step is taken only where the error it gives is
// lower, so the error never rises.
//
// The same method also runs on the logarithms of the exponents' increments,
// k_1 = e^x_1, k_j+1 = k_j + e^x_j+1, which keep the order without a
// projection. From most starts it converges more slowly, where exponents
// merge; but in the narrow valleys where the logarithms crawl (steps of a
// millionth of the error, hundreds of them) it goes on to the optimum, so
// the fitter uses it to finish what the logarithms leave unconverged.

#include "strict_fp.h"  // first: the contract covers all that follows

#include "least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "crmath.h"
#include "method.h"

namespace expfit {

namespace {

std::size_t at(int row, int n) { return static_cast<std::size_t>(row) * static_cast<std::size_t>(n); }

void ensure(std::vector<double>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

// The exponents k of the parameters x. Logarithms: k = e^x (x ascending and
// inside the bounds' logarithms). Increments: k_j = e^x_0 + ... + e^x_j,
// added in that order, then held inside the bounds (which keeps them
// ascending, as the bounds are); free[j] says whether k_j moves with x.
void exponentsOf(const LeastSquaresProblem& P, Parameters form, const double* x, double* k, unsigned char* free) {
  double sum = 0.0;
  for (int j = 0; j < P.terms; ++j) {
    if (form == Parameters::logarithms) {
      k[j] = crmath::cr_exp(x[j]);
      free[j] = 1;
      continue;
    }
    sum = crmath::cr_exp(x[j]) + sum;
    const double v = std::clamp(sum, P.lower[j], P.upper[j]);
    free[j] = v == sum ? 1 : 0;
    k[j] = v;
  }
}

// Projects x onto {lo_j <= x_j <= hi_j, x ascending}, for ascending lo and
// hi: the isotonic regression of x (pool adjacent violators, each block the
// mean of its members), then clipped into the bounds. `sum` and `count`
// hold the blocks.
void projectAscending(double* x, const double* lo, const double* hi, int n, double* sum, int* count) {
  int blocks = 0;
  for (int j = 0; j < n; ++j) {
    double s = x[j];
    int c = 1;
    while (blocks > 0 && sum[blocks - 1] / count[blocks - 1] > s / c) {
      --blocks;
      s = sum[blocks] + s;
      c = count[blocks] + c;
    }
    sum[blocks] = s;
    count[blocks] = c;
    ++blocks;
  }
  int j = 0;
  for (int b = 0; b < blocks; ++b) {
    const double v = sum[b] / count[b];
    for (int c = 0; c < count[b]; ++c, ++j) x[j] = v;
  }
  for (j = 0; j < n; ++j) x[j] = std::clamp(x[j], lo[j], hi[j]);
}

// The term columns of the exponents k into T, the model into `model`, and
// the objective error^2 as the return value. Each sum runs in a fixed order:
// the model from the weakest term, the objective in point order.
double evaluate(const Kernels& K, const LeastSquaresProblem& P, LeastSquaresWorkspace& W, const double* k,
                double* T, double* model) {
  const int n = P.n;
  for (int j = 0; j < P.terms; ++j)
    K.exp(P.u, n, 0.0, k[j], P.weights[j], T + at(j, n), W.first[static_cast<std::size_t>(j)]);
  for (int i = 0; i < n; ++i) {
    double m = 0.0;
    for (int j = 0; j < P.terms; ++j) m = T[at(j, n) + static_cast<std::size_t>(i)] + m;
    model[i] = m;
  }
  double S = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = model[i] - P.t[i];
    double q = d * d / P.t[i];
    if (P.point_weights != nullptr) q = P.point_weights[i] * q;
    S = q + S;
  }
  return S / static_cast<double>(n);
}

void prepare(const LeastSquaresProblem& P, LeastSquaresWorkspace& W) {
  const std::size_t n = static_cast<std::size_t>(P.n);
  const std::size_t J = static_cast<std::size_t>(P.terms);
  for (std::vector<double>* v : {&W.T, &W.Ttrial, &W.Jt}) ensure(*v, n * J);
  for (std::vector<double>* v : {&W.model, &W.modelTrial, &W.c, &W.cu, &W.r}) ensure(*v, n);
  for (std::vector<double>* v : {&W.A, &W.M}) ensure(*v, J * J);
  for (std::vector<double>* v : {&W.g, &W.d, &W.x, &W.xTrial, &W.first, &W.k, &W.kTrial, &W.D})
    ensure(*v, J);
  for (std::vector<double>* v : {&W.lo, &W.hi, &W.blockSum}) ensure(*v, J);
  if (W.free.size() < J) W.free.resize(J);
  if (W.freeTrial.size() < J) W.freeTrial.resize(J);
  if (W.blockCount.size() < J) W.blockCount.resize(J);
  for (int j = 0; j < P.terms; ++j) {
    W.lo[static_cast<std::size_t>(j)] = crmath::cr_log(P.lower[j]);
    W.hi[static_cast<std::size_t>(j)] = crmath::cr_log(P.upper[j]);
  }
  for (int i = 0; i < P.n; ++i) {
    const double p = P.point_weights != nullptr ? P.point_weights[i] : 1.0;
    W.c[static_cast<std::size_t>(i)] = std::sqrt(p / (P.t[i] * static_cast<double>(P.n)));
    W.cu[static_cast<std::size_t>(i)] = W.c[static_cast<std::size_t>(i)] * P.u[i];
  }
}

// The parameters of the exponents k, projected into the bounds first:
// their logarithms (an exponent of 0 at its lower bound), or the logarithms
// of their increments (an increment below the smallest lower bound, equal
// exponents among them, taken as that bound, which moves no term visibly).
void toParameters(const LeastSquaresProblem& P, LeastSquaresWorkspace& W, Parameters form, const double* k,
                  double* x) {
  if (form == Parameters::logarithms) {
    for (int j = 0; j < P.terms; ++j) x[j] = k[j] > 0.0 ? crmath::cr_log(k[j]) : W.lo[static_cast<std::size_t>(j)];
    projectAscending(x, W.lo.data(), W.hi.data(), P.terms, W.blockSum.data(), W.blockCount.data());
    return;
  }
  double previous = 0.0;
  for (int j = 0; j < P.terms; ++j) {
    double v = std::clamp(k[j], P.lower[j], P.upper[j]);
    if (v < previous) v = previous;
    const double increment = v - previous;
    x[j] = crmath::cr_log(increment > P.lower[0] ? increment : P.lower[0]);
    previous = v;
  }
}

double maxDifferenceOf(const LeastSquaresProblem& P, const double* model) {
  double largest = 0.0;
  for (int i = 0; i < P.n; ++i) {
    const double d = std::fabs(model[i] - P.t[i]);
    if (!(d <= largest)) largest = d;
  }
  return largest;
}

// Two doubles side by side (SSE2, the baseline of x86-64; GCC's vector
// extensions elsewhere): each lane does its own multiply and add, rounded
// once each (no contraction), so the lanes give the bits of the scalar loop.
using Pair = double __attribute__((vector_size(16)));

// row[b] = s * v[b] + row[b] for b < count, two at a time.
inline void rankOneRow(double* row, const double* v, double s, int count) {
  const Pair ss = {s, s};
  int b = 0;
  for (; b + 2 <= count; b += 2) {
    Pair x, y;
    std::memcpy(&x, v + b, sizeof x);
    std::memcpy(&y, row + b, sizeof y);
    y = ss * x + y;
    std::memcpy(row + b, &y, sizeof y);
  }
  for (; b < count; ++b) row[b] = s * v[b] + row[b];
}

// The stationarity measure of x: the largest component of the projected,
// Marquardt-scaled gradient step x - P(x - g/D), each scaled by sqrt(D_j)
// and divided by |r| (increments have no projection: a term held at a
// bound has a zero column). Without active bounds it is the largest cosine
// between the residual and a column of the Jacobian: 0 at a stationary
// point, at most 1.
double stationarity(const LeastSquaresProblem& P, LeastSquaresWorkspace& W, Parameters form, const double* x,
                    double f) {
  const int J = P.terms;
  double* s = W.xTrial.data();
  for (int j = 0; j < J; ++j) s[j] = x[j] - W.g[static_cast<std::size_t>(j)] / W.D[static_cast<std::size_t>(j)];
  if (form == Parameters::logarithms)
    projectAscending(s, W.lo.data(), W.hi.data(), J, W.blockSum.data(), W.blockCount.data());
  double worst = 0.0;
  const double norm = std::sqrt(f);
  for (int j = 0; j < J; ++j) {
    const double v = std::fabs(x[j] - s[j]) * std::sqrt(W.D[static_cast<std::size_t>(j)]) / norm;
    if (!(v <= worst)) worst = v;
  }
  return worst;
}

}  // namespace

bool dampedSolve(const double* A, const double* D, double lambda, const double* g, int J, double* M, double* d) {
  const std::size_t s = static_cast<std::size_t>(J);
  // Lower triangle of the Cholesky factor L of A + lambda diag(D), row by
  // row, each dot product in ascending order.
  for (int a = 0; a < J; ++a) {
    for (int b = 0; b <= a; ++b) {
      double v = A[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(b)];
      if (a == b) v = lambda * D[a] + v;
      for (int c = 0; c < b; ++c)
        v = v - M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(c)] *
                    M[static_cast<std::size_t>(b) * s + static_cast<std::size_t>(c)];
      if (a == b) {
        if (!(v > 0.0)) return false;
        M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(a)] = std::sqrt(v);
      } else {
        M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(b)] =
            v / M[static_cast<std::size_t>(b) * s + static_cast<std::size_t>(b)];
      }
    }
  }
  // L y = -g, then L^T d = y.
  for (int a = 0; a < J; ++a) {
    double v = -g[a];
    for (int c = 0; c < a; ++c) v = v - M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(c)] * d[c];
    d[a] = v / M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(a)];
  }
  for (int a = J - 1; a >= 0; --a) {
    double v = d[a];
    for (int c = a + 1; c < J; ++c) v = v - M[static_cast<std::size_t>(c) * s + static_cast<std::size_t>(a)] * d[c];
    d[a] = v / M[static_cast<std::size_t>(a) * s + static_cast<std::size_t>(a)];
  }
  for (int a = 0; a < J; ++a)
    if (!std::isfinite(d[a])) return false;
  return true;
}

LeastSquaresResult refineJointly(const Kernels& K, const LeastSquaresProblem& P, LeastSquaresWorkspace& W,
                                 double* k, int cap, Parameters form) {
  prepare(P, W);
  const int n = P.n;
  const int J = P.terms;
  const std::size_t Js = static_cast<std::size_t>(J);
  double* g = W.g.data();
  double* D = W.D.data();
  double* x = W.x.data();
  double* xt = W.xTrial.data();
  double* d = W.d.data();
  double* A = W.A.data();
  double* Jt = W.Jt.data();
  double* r = W.r.data();
  double* kc = W.k.data();
  double* kt = W.kTrial.data();
  toParameters(P, W, form, k, x);
  exponentsOf(P, form, x, kc, W.free.data());
  double f = evaluate(K, P, W, kc, W.T.data(), W.model.data());

  LeastSquaresResult out{0.0, 0.0, 0, StopReason::cap};
  double lambda = initial_damping;
  double nu = 2.0;
  bool fresh = true;  // the Jacobian must be formed at x
  while (true) {
    if (std::sqrt(f) <= exact_error) {
      out.stop = StopReason::converged;
      break;
    }
    if (fresh) {
      const double* T = W.T.data();
      const double* model = W.model.data();
      for (int i = 0; i < n; ++i) r[i] = W.c[static_cast<std::size_t>(i)] * (model[i] - P.t[i]);
      // The Jacobian point by point, Jp[i * J + j] = d r_i / d x_j, so that
      // J^T J and J^T r are built as a sum over the points of rank-one
      // updates. Each entry's sum runs in point order, from 0.0, as a dot
      // product would add it; the loops over the entries of a row are the
      // ones the compiler may run side by side, which changes no bit.
      if (form == Parameters::logarithms) {
        // d r_i / d x_j = -c_i u_i k_j T_j(i).
        for (int j = 0; j < J; ++j) {
          const double* Tj = T + at(j, n);
          for (int i = 0; i < n; ++i)
            Jt[at(i, J) + static_cast<std::size_t>(j)] = -(W.cu[static_cast<std::size_t>(i)] * kc[j]) * Tj[i];
        }
      } else {
        // d r_i / d x_j = e^x_j * (sum over l >= j of d r_i / d k_l), with
        // d r_i / d k_l = -c_i u_i T_l(i) for a free k_l, else 0; the sums
        // run from the strongest term down, in the model's column.
        double* S = W.modelTrial.data();
        for (int i = 0; i < n; ++i) S[i] = 0.0;
        for (int j = J - 1; j >= 0; --j) {
          const double* Tj = T + at(j, n);
          if (W.free[static_cast<std::size_t>(j)] != 0)
            for (int i = 0; i < n; ++i) S[i] = S[i] - W.cu[static_cast<std::size_t>(i)] * Tj[i];
          const double e = crmath::cr_exp(x[j]);
          for (int i = 0; i < n; ++i) Jt[at(i, J) + static_cast<std::size_t>(j)] = e * S[i];
        }
      }
      for (std::size_t e = 0; e < Js * Js; ++e) A[e] = 0.0;
      for (int a = 0; a < J; ++a) g[a] = 0.0;
      for (int i = 0; i < n; ++i) {
        const double* Ji = Jt + at(i, J);
        const double ri = r[i];
        for (int a = 0; a < J; ++a) {
          const double Jia = Ji[a];
          double* Aa = A + static_cast<std::size_t>(a) * Js;
          rankOneRow(Aa, Ji, Jia, a + 1);
          g[a] = Jia * ri + g[a];
        }
      }
      double largest = 0.0;
      for (int a = 0; a < J; ++a) {
        for (int b = 0; b < a; ++b)
          A[static_cast<std::size_t>(b) * Js + static_cast<std::size_t>(a)] =
              A[static_cast<std::size_t>(a) * Js + static_cast<std::size_t>(b)];
        const double diag = A[static_cast<std::size_t>(a) * Js + static_cast<std::size_t>(a)];
        if (diag > largest) largest = diag;
      }
      // A column that does not move the model (a term near 1 or near 0 at
      // every amount, or held at a bound) gets a floor, so that its step
      // stays finite.
      const double floor = largest > 0.0 ? largest * diagonal_floor : 1.0;
      for (int a = 0; a < J; ++a) {
        const double diag = A[static_cast<std::size_t>(a) * Js + static_cast<std::size_t>(a)];
        D[a] = diag > floor ? diag : floor;
      }
      fresh = false;
      if (stationarity(P, W, form, x, f) <= gradient_tolerance) {
        out.stop = StopReason::converged;
        break;
      }
    }
    if (out.iterations >= cap) {
      out.stop = StopReason::cap;
      break;
    }
    if (lambda > largest_damping) {
      // No step short enough lowers the error any more: stationary to the
      // rounding of the objective, or stuck.
      out.stop = stationarity(P, W, form, x, f) <= rounding_stationarity ? StopReason::converged : StopReason::stall;
      break;
    }
    ++out.iterations;
    if (!dampedSolve(A, D, lambda, g, J, W.M.data(), d)) {
      lambda *= nu;
      nu *= 2.0;
      continue;
    }
    double longest = 0.0;
    for (int j = 0; j < J; ++j) longest = std::max(longest, std::fabs(d[j]));
    const double scale = longest > longest_log_step ? longest_log_step / longest : 1.0;
    for (int j = 0; j < J; ++j) xt[j] = d[j] * scale + x[j];
    if (form == Parameters::logarithms)
      projectAscending(xt, W.lo.data(), W.hi.data(), J, W.blockSum.data(), W.blockCount.data());
    // The reduction the linear model predicts for the projected step.
    for (int j = 0; j < J; ++j) d[j] = xt[j] - x[j];
    double gd = 0.0;
    double dAd = 0.0;
    for (int a = 0; a < J; ++a) {
      gd = g[a] * d[a] + gd;
      double s = 0.0;
      for (int b = 0; b < J; ++b) s = A[static_cast<std::size_t>(a) * Js + static_cast<std::size_t>(b)] * d[b] + s;
      dAd = d[a] * s + dAd;
    }
    const double predicted = -(2.0 * gd + dAd);
    exponentsOf(P, form, xt, kt, W.freeTrial.data());
    const double ft = evaluate(K, P, W, kt, W.Ttrial.data(), W.modelTrial.data());
    if (ft < f) {
      const double actual = f - ft;
      const double rho = predicted > 0.0 ? actual / predicted : 0.0;
      const bool small = actual <= decrease_tolerance * f && predicted <= decrease_tolerance * f;
      std::copy(xt, xt + J, x);
      std::copy(kt, kt + J, kc);
      W.free.swap(W.freeTrial);
      W.T.swap(W.Ttrial);
      W.model.swap(W.modelTrial);
      f = ft;
      fresh = true;
      const double c = 2.0 * rho - 1.0;
      lambda *= std::max(1.0 / 3.0, 1.0 - c * c * c);
      if (lambda < smallest_damping) lambda = smallest_damping;
      nu = 2.0;
      if (small) {
        out.stop = StopReason::converged;
        break;
      }
    } else {
      lambda *= nu;
      nu *= 2.0;
    }
  }
  std::copy(kc, kc + J, k);
  out.error = std::sqrt(f);
  out.max_difference = maxDifferenceOf(P, W.model.data());
  return out;
}

}  // namespace expfit
