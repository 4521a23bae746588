// The kernel sets and the choice among them.

#include "kernels.h"

namespace expfit {

namespace {

// Filled in when the library is loaded, not by code at start-up: a program
// may fit in its own static initializers, which can run before the
// library's.
constinit const Kernels SCALAR{Isa::scalar, crmath::exp_column(Isa::scalar), gradientScalar};
constinit const Kernels SSE2{Isa::sse2, crmath::exp_column(Isa::sse2), gradientSse2};
constinit const Kernels AVX2{Isa::avx2, crmath::exp_column(Isa::avx2), gradientAvx2};
constinit const Kernels AVX2FMA{Isa::avx2fma, crmath::exp_column(Isa::avx2fma), gradientAvx2};

}  // namespace

const Kernels& kernelsOf(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return SSE2;
    case Isa::avx2:
      return AVX2;
    case Isa::avx2fma:
      return AVX2FMA;
    case Isa::scalar:
      // Scalar leaves the switch for the return below, which also catches a value outside the
      // enumeration, so no path ends without a set.
      break;
  }
  return SCALAR;
}

const Kernels& fastestKernels() {
  // The first supported set wins: a CPU with AVX2 but no fused multiply-add gets AVX2, and SSE2
  // needs no test, being part of x86-64.
  static const Kernels& best = supported(Isa::avx2fma) ? AVX2FMA
                               : supported(Isa::avx2)  ? AVX2
                                                       : SSE2;
  return best;
}

}  // namespace expfit
