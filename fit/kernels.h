#pragma once
// The fit's loops over the points of a curve, for each instruction set the
// fitter can use. Every set gives the same bits: the exponentials are
// correctly rounded, and everything else does the same operations on each
// point in the same order.

#include "expfit/expfit.h"

namespace expfit {

// scalar: one point at a time, the vector paths off; sse2: two points at a
// time, the baseline of x86-64; avx2, avx2fma: four points at a time.
enum class Isa { scalar, sse2, avx2, avx2fma };

struct Kernels {
  Isa isa;
  // y[p] = crExp(x[p]) for p < n; x and y may be the same array. True where
  // some x[p] makes XEXP raise a math error: a NaN, or a finite argument
  // whose exponential overflows.
  bool (*exp)(const double* x, double* y, int n);
  // The sums S1 and S2 of an update (gradient_kernel.h) from the kept terms
  // T of the level's n exponents, the exponentials E of the factor D, the
  // amounts U and the transmissions TR, all indexed by point from 0.
  void (*gradient)(const double (&T)[max_terms][point_count], int n, const double* E,
                   const double* U, const double* TR, double& S1, double& S2);
};

// Whether this CPU runs the instruction set.
bool supported(Isa isa);
// The kernels of an instruction set; only for one that is supported.
const Kernels& kernelsOf(Isa isa);
// The fastest kernels this CPU runs, picked once.
const Kernels& fastestKernels();

// The kernels of each instruction set.
bool expColumnScalar(const double* x, double* y, int n);
bool expColumnSse2(const double* x, double* y, int n);
bool expColumnAvx2(const double* x, double* y, int n);
bool expColumnAvx2Fma(const double* x, double* y, int n);
void gradientScalar(const double (&T)[max_terms][point_count], int n, const double* E,
                    const double* U, const double* TR, double& S1, double& S2);
void gradientSse2(const double (&T)[max_terms][point_count], int n, const double* E,
                  const double* U, const double* TR, double& S1, double& S2);
void gradientAvx2(const double (&T)[max_terms][point_count], int n, const double* E,
                  const double* U, const double* TR, double& S1, double& S2);
void gradientAvx2Fma(const double (&T)[max_terms][point_count], int n, const double* E,
                     const double* U, const double* TR, double& S1, double& S2);

}  // namespace expfit
