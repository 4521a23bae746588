#pragma once
// The general frame's refinement of one level: all exponents together, by a
// damped least-squares method (Levenberg-Marquardt) on the logarithms of the
// exponents, kept ascending and inside per-term bounds by projection. It
// minimises the same objective as the program's method,
//
//   error^2 = sum over i of p_i (model_i - t_i)^2 / t_i  /  n,
//
// with point weights p_i (all 1 by default, else normalised to mean 1), and
// stops at a stationary point of it. Private to the fitter.
//
// The same bits on every machine: the exponentials are correctly rounded,
// every sum runs in a fixed order, and the small dense solve is this file's
// own Cholesky factorisation (no BLAS).

#include <vector>

#include "kernels.h"

namespace expfit {

// The parameters the method steps in (least_squares.cpp): the logarithms
// of the exponents, or the logarithms of their increments.
enum class Parameters { logarithms, increments };

// How a refinement ended.
enum class StopReason {
  converged,  // a stationary point: the tests of least_squares_method.h passed
  cap,        // the iteration cap stopped it while it still made progress
  stall,      // no step lowered the error, yet the gradient is not small
};

// The points and the level a refinement works on. Arrays by point i from 0
// and by term j from 0, the weakest first.
struct LeastSquaresProblem {
  const double* u;              // amounts, ascending, positive
  const double* t;              // transmissions, positive
  const double* point_weights;  // mean 1; nullptr: all 1
  int n;
  int terms;
  const double* weights;  // the quadrature's weights of the terms
  // Per term: the bounds of its exponent, 0 < lower <= upper, both
  // ascending over j (the projection needs them so).
  const double* lower;
  const double* upper;
};

// The space a refinement works in, kept from level to level.
struct LeastSquaresWorkspace {
  std::vector<double> T, Ttrial;  // term columns, one row of n points per term
  std::vector<double> model, modelTrial;
  std::vector<double> c;          // per point: sqrt(p_i / (t_i n))
  std::vector<double> cu;         // per point: c_i * u_i
  std::vector<double> r;          // residuals c_i (model_i - t_i)
  std::vector<double> Jt;         // Jacobian, one row of the terms per point
  std::vector<double> A, M, g, d, x, xTrial, first, k, kTrial, D;
  std::vector<double> lo, hi;  // the bounds' logarithms
  std::vector<unsigned char> free, freeTrial;  // per term: moves with the parameters
  std::vector<double> blockSum;
  std::vector<int> blockCount;
};

struct LeastSquaresResult {
  double error;
  double max_difference;
  int iterations;  // accepted and rejected steps together
  StopReason stop;
};

// Refines k[0 .. terms-1] in place from the values it holds (projected into
// the bounds first), with at most `cap` iterations, in the parameters `form`.
LeastSquaresResult refineJointly(const Kernels& K, const LeastSquaresProblem& P, LeastSquaresWorkspace& W,
                                 double* k, int cap, Parameters form = Parameters::logarithms);

// Solves (A + lambda diag(D)) d = -g for the symmetric J x J matrix A (full,
// row-major), by a Cholesky factorisation in M. False where the matrix is
// not positive definite in double precision.
bool dampedSolve(const double* A, const double* D, double lambda, const double* g, int J, double* M, double* d);

}  // namespace expfit
