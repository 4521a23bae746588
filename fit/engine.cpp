// The program frame's refinement of a level (engine.h): one exponent at a
// time, damped and bounded Gauss-Newton steps, ten sweeps an iteration.

#include "engine.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels.h"
#include "mathfn.h"
#include "method.h"

// The model of a level is a sum of terms w(l)*exp(-(k(l)*u(i))) that the
// method re-evaluates at every point in every update. An update changes one
// exponent, so the fitter keeps every term of the level and evaluates a term
// column again only when its exponent has changed. Adding the kept terms in
// the fixed descending (update) or ascending (level error) order adds the
// same doubles in the same order, so the fit gives the same bits as one that
// evaluates the model from scratch.
//
// A math error must still come from the exponential that raises it first in
// that from-scratch order: at each point, the terms in the order of the sum,
// then (in an update) the factor D(i). A kept term whose exponential fails
// marks the cache poisoned instead of raising; the next update or level
// error then repeats its exponentials in the from-scratch order, which
// raises the same first error.

namespace expfit {

namespace {

struct LEVEL {
  const Kernels& K;
  const Points& P;
  const LevelRules& R;
  Workspace& W;
  double* k;
  double KLAST;    // the strongest exponent's start
  bool poisoned;   // a kept term's exponential fails

  double* row(int l) { return W.T.data() + static_cast<std::size_t>(l) * static_cast<std::size_t>(P.n); }
};

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Evaluates the term column of exponent l; a failing exponential poisons the
// cache. The kernel's argument 0 - k(l)*u(i) is -(k(l)*u(i)) but for the sign
// of a zero, which exp does not see.
void keepTerms(LEVEL& L, int l) {
  if (L.K.exp(L.P.u, L.P.n, 0.0, L.k[l], L.R.weights[l], L.row(l), L.W.first[l])) L.poisoned = true;
}

// Points whose sums run side by side, held in registers while the terms of
// a block are added; the points after the last whole block are added one by
// one, each in the same order.
constexpr int BLOCK = 12;

// The model at every point: the kept terms of the n rows of T added from
// 0.0, the first row first.
void modelTrans(const double* T, int rows, int npts, double* model) {
  const std::size_t stride = static_cast<std::size_t>(npts);
  int p = 0;
  for (; p + BLOCK <= npts; p += BLOCK) {
    double t[BLOCK];
#pragma GCC unroll BLOCK
    for (int q = 0; q < BLOCK; ++q) t[q] = 0.0;
    for (int r = 0; r < rows; ++r) {
      const double* Tr = T + static_cast<std::size_t>(r) * stride + p;
#pragma GCC unroll BLOCK
      for (int q = 0; q < BLOCK; ++q) t[q] = Tr[q] + t[q];
    }
#pragma GCC unroll BLOCK
    for (int q = 0; q < BLOCK; ++q) model[p + q] = t[q];
  }
  for (; p < npts; ++p) {
    double t = 0.0;
    for (int r = 0; r < rows; ++r) t = T[static_cast<std::size_t>(r) * stride + p] + t;
    model[p] = t;
  }
}

// XEXP at point i of the level: its math error names both.
double XEXPAT(const LEVEL& L, int i, double x) {
  try {
    return XEXP(x);
  } catch (const MathError& e) {
    throw e.at(L.R.number, L.P.numberOf(i));
  }
}

// Raises the first math error of an update of exponent j in the
// from-scratch order. Called where one of the exponentials fails, so it
// never returns normally.
void raiseUpdateError(const LEVEL& L, int j, double KU1) {
  for (int i = 0; i < L.P.n; ++i) {
    for (int l = L.R.terms - 1; l >= 0; --l) XEXPAT(L, i, -(L.k[l] * L.P.u[i]));
    XEXPAT(L, i, KU1 - L.k[j] * L.P.u[i]);
  }
}

// Same for the level error, whose terms run in ascending order.
void raiseErrorSumError(const LEVEL& L) {
  for (int i = 0; i < L.P.n; ++i)
    for (int l = 0; l < L.R.terms; ++l) XEXPAT(L, i, -(L.k[l] * L.P.u[i]));
}

// Damped, bounded Gauss-Newton step of exponent j alone.
void update(LEVEL& L, int j) {
  double* k = L.k;
  const int last = L.R.terms - 1;
  const double KJ = k[j];
  const double KU1 = KJ * L.P.u[0];
  if (L.poisoned) raiseUpdateError(L, j, KU1);

  // D(i) = exp(KU1 - k(j)*u(i))*u(i), the derivative of the model at point
  // i by k(j), scaled by exp(KU1) and without the weight. Its exponentials
  // run in point order, the order in which they can fail.
  double E1;
  if (L.K.exp(L.P.u, L.P.n, KU1, KJ, 1.0, L.W.E.data(), E1)) raiseUpdateError(L, j, KU1);

  // The gradient S1 and the curvature S2 over the points, with the model in
  // descending order.
  double S1;
  double S2;
  L.K.gradient(L.W.T.data(), static_cast<std::size_t>(L.P.n), L.R.terms, L.P.n, L.W.E.data(), L.P.u, L.P.t,
               S1, S2);

  double R = (S1 / L.R.weights[j]) / S2;
  // Undo the scaling by exp(KU1), but by no more than exp(scaling_limit):
  // exp(-KU1) is the kept term's at point 0. Never fails first: a NaN or
  // infinite KU1 already fails in D at point 0.
  double DK = R / (KU1 > scaling_limit ? XEXPAT(L, 0, -scaling_limit) : L.W.first[j]);

  // Bounds, each in the form that fixes equal values and NaN: a NaN step
  // passes the first two and is replaced by the upper-neighbour gap or the
  // last-term cap.
  if (j > 0) {
    double G = k[j - 1] - k[j];
    if (G >= DK) DK = G;
  }
  if (j == 0) {
    double G = -k[j];
    if (G >= DK) DK = G;
  }
  if (j < last) {
    double G = k[j + 1] - k[j];
    if (!(DK < G)) DK = G;
  }
  if (j == last) {
    // The lower neighbour of a single term is 0.
    double B = j > 0 ? k[j - 1] : 0.0;
    if (L.KLAST >= B) B = L.KLAST;
    double A = last_term_growth * B - k[j];
    double V = L.R.kmax - k[j];
    if (DK < V) V = DK;
    if (A < V) V = A;
    if (k[j] < V) V = k[j];
    DK = V;
  }

  k[j] = DK * step_damping + k[j];
  if (k[j] < L.R.zero_below) k[j] = 0.0;
  if (!sameBits(k[j], KJ)) keepTerms(L, j);
}

// The term of one point in the level error, (model - T)^2 / T. At a reading
// of zero the square must not underflow to 0 where the model is tiny, which
// would make the infinite term 0/0: the term is infinite with the sign of
// the zero, and NaN only where the model is 0 (or NaN) too.
double ERRTERM(double model, double T) {
  if (T == 0.0 && !std::isnan(model) && model != 0.0)
    return std::copysign(std::numeric_limits<double>::infinity(), T);
  return (model - T) * (model - T) / T;
}

// The square root of the mean over the points of (model - data)^2 / data,
// the model added in ascending order.
double levelError(LEVEL& L) {
  if (L.poisoned) raiseErrorSumError(L);
  const int n = L.P.n;
  double* model = L.W.model.data();
  double* Q = L.W.Q.data();
  modelTrans(L.W.T.data(), L.R.terms, n, model);
  for (int i = 0; i < n; ++i) Q[i] = ERRTERM(model[i], L.P.t[i]);
  double S = 0.0;
  for (int i = 0; i < n; ++i) S = Q[i] + S;
  try {
    return XSQRT(S / static_cast<double>(n));
  } catch (const MathError& e) {
    // The sum is NaN or negative: name the first point whose term made it so.
    double sum = 0.0;
    int i = 0;
    for (; i < n - 1; ++i) {
      sum = Q[i] + sum;
      if (!(sum >= 0.0)) break;
    }
    throw e.at(L.R.number, L.P.numberOf(i));
  }
}

}  // namespace

Refinement refine(const Kernels& K, const Points& P, const LevelRules& R, Workspace& W, double* k,
                  double& error, int& iterations) {
  const std::size_t cells = static_cast<std::size_t>(R.terms) * static_cast<std::size_t>(P.n);
  if (W.T.size() < cells) W.T.resize(cells);
  for (std::vector<double>* v : {&W.E, &W.model, &W.Q})
    if (v->size() < static_cast<std::size_t>(P.n)) v->resize(static_cast<std::size_t>(P.n));
  if (W.first.size() < static_cast<std::size_t>(R.terms)) W.first.resize(static_cast<std::size_t>(R.terms));

  LEVEL L{K, P, R, W, k, k[R.terms - 1], false};
  for (int l = 0; l < R.terms; ++l) keepTerms(L, l);

  // Iterations of sweeps over the exponents; from the first tested one on,
  // the level ends as soon as its error no longer falls below stall_ratio
  // times the previous one.
  double EPREV = 0.0;  // set by the iterations before the first test
  for (int iteration = 1; iteration <= iteration_cap; ++iteration) {
    iterations = iteration;
    for (int sweep = 1; sweep <= sweeps_per_iteration; ++sweep)
      for (int j = 0; j < R.terms; ++j) update(L, j);
    error = levelError(L);
    if (iteration >= R.first_tested &&
        (R.stalls_when_equal ? !(error < stall_ratio * EPREV) : stall_ratio * EPREV < error))
      return {true};
    EPREV = error;
  }
  return {false};
}

double maxDifference(const Points& P, const LevelRules&, const Workspace& W) {
  double largest = 0.0;
  for (int i = 0; i < P.n; ++i) {
    const double d = std::fabs(W.model[static_cast<std::size_t>(i)] - P.t[i]);
    if (!(d <= largest)) largest = d;
  }
  return largest;
}

}  // namespace expfit
