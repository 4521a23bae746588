#include "expsum.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels.h"
#include "levels.h"
#include "weights.h"

// The model of a level is a sum of terms WGT(l)*exp(-(KABS(l)*UAMT(i))) that
// the method re-evaluates at every point in every update. An update changes
// one exponent, so the fitter keeps every term of the level and evaluates a
// term column again only when its exponent has changed. Adding the kept terms
// in the fixed descending (update) or ascending (level error) order adds the
// same doubles in the same order, so the fit gives the same bits as one that
// evaluates the model from scratch.
//
// A math error must still come from the exponential that raises it first in
// that from-scratch order: at each point i = 1..60, the terms in the order of
// the sum, then (in an update) the factor D(i). A kept term whose
// exponential fails marks the cache poisoned instead of raising; the next
// update or level error then repeats its exponentials in the from-scratch
// order, which raises the same first error.

namespace expfit {

namespace {

constexpr int MAXTERMS = max_terms;  // terms of level 5

struct LEVEL {
  const Kernels& K;
  const double (&UAMT)[NPTS + 1];
  const double (&TRANS)[NPTS + 1];
  double (&KABS)[NTERM + 1];
  int m;  // level number
  int NBEG;
  int NEND;
  double KLAST;
  // T[l - NBEG][i - 1]: the kept term of exponent l at point i.
  double T[MAXTERMS][NPTS];
  // FIRST[l - NBEG]: exp(-(KABS(l)*UAMT(1))), the unweighted exponential of
  // the kept term at point 1, which undoes an update's scaling.
  double FIRST[MAXTERMS];
  bool poisoned;  // a kept term's exponential fails
};

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Evaluates the term column of exponent l; a failing exponential poisons the
// cache. The kernel's argument 0 - KABS(l)*UAMT(i) is -(KABS(l)*UAMT(i)) but
// for the sign of a zero, which exp does not see.
void keepTerms(LEVEL& L, int l) {
  if (L.K.exp(L.UAMT + 1, NPTS, 0.0, L.KABS[l], WGT[l], L.T[l - L.NBEG], L.FIRST[l - L.NBEG]))
    L.poisoned = true;
}

// Points whose sums run side by side, held in registers while the terms of
// a block are added.
constexpr int BLOCK = 12;
static_assert(NPTS % BLOCK == 0);

// TCALC of every point in ascending order: the kept terms of the n rows of T
// added from 0.0, the first row first.
void modelTrans(const double (&T)[MAXTERMS][NPTS], int n, double (&TCALC)[NPTS]) {
  for (int p = 0; p < NPTS; p += BLOCK) {
    double t[BLOCK];
#pragma GCC unroll BLOCK
    for (int q = 0; q < BLOCK; ++q) t[q] = 0.0;
    for (int r = 0; r < n; ++r) {
#pragma GCC unroll BLOCK
      for (int q = 0; q < BLOCK; ++q) t[q] = T[r][p + q] + t[q];
    }
#pragma GCC unroll BLOCK
    for (int q = 0; q < BLOCK; ++q) TCALC[p + q] = t[q];
  }
}

// XEXP at point i of the level: its math error names both.
double XEXPAT(const LEVEL& L, int i, double x) {
  try {
    return XEXP(x);
  } catch (const MathError& e) {
    throw e.at(L.m, i);
  }
}

// Raises the first math error of an update of exponent j in the
// from-scratch order. Called where one of the exponentials fails, so it
// never returns normally.
void raiseUpdateError(const LEVEL& L, int j, double KU1) {
  for (int i = 1; i <= NPTS; ++i) {
    for (int l = L.NEND; l >= L.NBEG; --l) XEXPAT(L, i, -(L.KABS[l] * L.UAMT[i]));
    XEXPAT(L, i, KU1 - L.KABS[j] * L.UAMT[i]);
  }
}

// Same for the level error, whose terms run in ascending order.
void raiseErrorSumError(const LEVEL& L) {
  for (int i = 1; i <= NPTS; ++i)
    for (int l = L.NBEG; l <= L.NEND; ++l) XEXPAT(L, i, -(L.KABS[l] * L.UAMT[i]));
}

// Damped, bounded Gauss-Newton step of exponent j alone.
void update(LEVEL& L, int j, double KMAX) {
  double(&KABS)[NTERM + 1] = L.KABS;
  const double KJ = KABS[j];
  const double KU1 = KJ * L.UAMT[1];
  if (L.poisoned) raiseUpdateError(L, j, KU1);

  // D(i) = exp(KU1 - KABS(j)*UAMT(i))*UAMT(i), the derivative of the model at
  // point i by KABS(j), scaled by exp(KU1) and without the weight. Its
  // exponentials run in point order, the order in which they can fail.
  double E[NPTS];
  double E1;
  if (L.K.exp(L.UAMT + 1, NPTS, KU1, KJ, 1.0, E, E1)) raiseUpdateError(L, j, KU1);

  // The gradient S1 and the curvature S2 over the points, with the model in
  // descending order.
  double S1;
  double S2;
  L.K.gradient(L.T, L.NEND - L.NBEG + 1, E, L.UAMT + 1, L.TRANS + 1, S1, S2);

  double R = (S1 / WGT[j]) / S2;
  // Undo the scaling by exp(KU1), but by no more than exp(85): exp(-KU1) is
  // the kept term's at point 1. Never fails first: a NaN or infinite KU1
  // already fails in D(1).
  double DK = R / (KU1 > 85.0 ? XEXPAT(L, 1, -85.0) : L.FIRST[j - L.NBEG]);

  // Bounds, each in the form that fixes equal values and NaN: a NaN step
  // passes the first two and is replaced by the upper-neighbour gap or the
  // last-term cap.
  if (j > L.NBEG) {
    double G = KABS[j - 1] - KABS[j];
    if (G >= DK) DK = G;
  }
  if (j == L.NBEG) {
    double G = -KABS[j];
    if (G >= DK) DK = G;
  }
  if (j < L.NEND) {
    double G = KABS[j + 1] - KABS[j];
    if (!(DK < G)) DK = G;
  }
  if (j == L.NEND) {
    double B = KABS[j - 1];
    if (L.KLAST >= KABS[j - 1]) B = L.KLAST;
    double A = 20.0 * B - KABS[j];
    double V = KMAX - KABS[j];
    if (DK < V) V = DK;
    if (A < V) V = A;
    if (KABS[j] < V) V = KABS[j];
    DK = V;
  }

  KABS[j] = DK * 0.3 + KABS[j];
  if (KABS[j] < 1e-30) KABS[j] = 0.0;
  if (!sameBits(KABS[j], KJ)) keepTerms(L, j);
}

// The term of one point in the level error, (TCALC - TRANS)^2 / TRANS. At a
// reading of zero the square must not underflow to 0 where the model is
// tiny, which would make the infinite term 0/0: the term is infinite with
// the sign of the zero, and NaN only where the model is 0 (or NaN) too.
double ERRTERM(double TCALC, double TRANS) {
  if (TRANS == 0.0 && !std::isnan(TCALC) && TCALC != 0.0)
    return std::copysign(std::numeric_limits<double>::infinity(), TRANS);
  return (TCALC - TRANS) * (TCALC - TRANS) / TRANS;
}

// ERMS: square root of the mean over the points of (model - data)^2 / data,
// the model added in ascending order.
double levelError(const LEVEL& L) {
  if (L.poisoned) raiseErrorSumError(L);
  double TCALC[NPTS];
  modelTrans(L.T, L.NEND - L.NBEG + 1, TCALC);
  double Q[NPTS];
  for (int i = 1; i <= NPTS; ++i) Q[i - 1] = ERRTERM(TCALC[i - 1], L.TRANS[i]);
  double S = 0.0;
  for (int p = 0; p < NPTS; ++p) S = Q[p] + S;
  try {
    return XSQRT(S / 60.0);
  } catch (const MathError& e) {
    // The sum is NaN or negative: name the first point whose term made it so.
    double sum = 0.0;
    int i = 1;
    for (; i <= NPTS; ++i) {
      sum = Q[i - 1] + sum;
      if (!(sum >= 0.0)) break;
    }
    throw e.at(L.m, i);
  }
}

}  // namespace

void EXPSUM(const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
            int (*ITERATIONS)[NLEV + 1]) {
  EXPSUM(fastestKernels(), UAMT, TRANS, KABS, ERMS, ITERATIONS);
}

void EXPSUM(const Kernels& K, const double (&UAMT)[NPTS + 1], const double (&TRANS)[NPTS + 1],
            double (&KABS)[NTERM + 1], double (&ERMS)[NLEV + 1],
            int (*ITERATIONS)[NLEV + 1]) {
  const double KMAX = 10000.0;
  for (int m = 1; m <= NLEV; ++m) {
    const int NBEG = 1 << (m - 1);
    LEVEL L{K, UAMT, TRANS, KABS, m, NBEG, 2 * NBEG - 1, 0.0, {}, {}, false};
    L.KLAST = KSTART(UAMT, TRANS, NBEG, KABS);
    for (int l = L.NBEG; l <= L.NEND; ++l) keepTerms(L, l);

    // Iterations of ten sweeps; from the tenth on, the level ends as soon as
    // its error no longer falls below 0.999 times the previous one.
    double EPREV = 0.0;  // set by iterations 1 to 9 before the first test
    for (int iteration = 1; iteration <= 100; ++iteration) {
      if (ITERATIONS != nullptr) (*ITERATIONS)[m] = iteration;
      for (int sweep = 1; sweep <= 10; ++sweep)
        for (int j = L.NBEG; j <= L.NEND; ++j) update(L, j, KMAX);
      ERMS[m] = levelError(L);
      if (iteration >= 10 && 0.999 * EPREV < ERMS[m]) break;
      EPREV = ERMS[m];
    }
  }
}

}  // namespace expfit
