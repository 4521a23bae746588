#pragma once
// The fit's loops over the points of a curve, for each instruction set the
// fitter can use. Every set gives the same bits: the exponentials are
// correctly rounded, and everything else does the same operations on each
// point in the same order.

namespace expfit {

enum class Isa { scalar, avx2, avx2fma };

struct Kernels {
  Isa isa;
  // y[p] = crExp(x[p]) for p < n; x and y may be the same array. True where
  // some x[p] makes XEXP raise a math error: a NaN, or a finite argument
  // whose exponential overflows.
  bool (*exp)(const double* x, double* y, int n);
};

// Whether this CPU runs the instruction set.
bool supported(Isa isa);
// The kernels of an instruction set; only for one that is supported.
const Kernels& kernelsOf(Isa isa);
// The fastest kernels this CPU runs, picked once.
const Kernels& fastestKernels();

// y = crExp(x); true where XEXP would raise a math error on x.
bool checkedExp(double x, double& y);

// The exp kernel of each instruction set.
bool expColumnScalar(const double* x, double* y, int n);
bool expColumnAvx2(const double* x, double* y, int n);
bool expColumnAvx2Fma(const double* x, double* y, int n);

}  // namespace expfit
