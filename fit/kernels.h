#pragma once
// The fit's loops over the points of a curve, for each instruction set the
// fitter can use: the column exponentials of crmath and the update sums of
// gradient_kernel.h. Every set gives the same bits: the exponentials are
// correctly rounded, and everything else does the same operations on each
// point in the same order.

#include <cstddef>

#include "crmath.h"
#include "expfit/expfit.h"

namespace expfit {

using crmath::Isa;
using crmath::supported;

// The sums S1 and S2 of an update (gradient_kernel.h) from the kept terms T
// of the level's n exponents (row r of the npts points at T + r*stride),
// the exponentials E of the factors D, the amounts U and the transmissions
// TR, all indexed by point from 0.
using GradientSums = void (*)(const double* T, std::size_t stride, int n, int npts, const double* E,
                              const double* U, const double* TR, double& S1, double& S2);

struct Kernels {
  Isa isa;
  crmath::ExpColumn exp;
  GradientSums gradient;
};

// The kernels of an instruction set; only for one that is supported.
const Kernels& kernelsOf(Isa isa);
// The fastest kernels this CPU runs, picked once.
const Kernels& fastestKernels();

// The update sums of each instruction set; AVX2 with fused multiply-add uses
// those of AVX2, as the sums have no multiply-add to fuse.
void gradientScalar(const double* T, std::size_t stride, int n, int npts, const double* E, const double* U,
                    const double* TR, double& S1, double& S2);
void gradientSse2(const double* T, std::size_t stride, int n, int npts, const double* E, const double* U,
                  const double* TR, double& S1, double& S2);
void gradientAvx2(const double* T, std::size_t stride, int n, int npts, const double* E, const double* U,
                  const double* TR, double& S1, double& S2);

}  // namespace expfit
