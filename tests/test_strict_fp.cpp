// The kernels keep their bits under a build that allows contraction: a copy
// of crmath built with -ffp-contract=fast (clang: =on, see CMakeLists.txt)
// and -mavx2 -mfma gives, on every path, the bits of this build's scalar
// path. Without the contract in the kernels' sources the column kernels and
// the scalar exponential differ in a large share of these cases.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "contracted_kernels.h"
#include "crmath.h"
#include "crmath_test.h"

namespace {

using crmath::Isa;
using crmath_test::Hex;
using crmath_test::Name;
using crmath_test::SameBits;

constexpr int CASES = 100000;

bool runs_contracted_copy() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

TEST(StrictFp, ContractedBuildGivesTheSameExpAndLog) {
  if (!runs_contracted_copy()) GTEST_SKIP() << "the contracted copy is built for AVX2 and FMA, which this CPU lacks";
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> exp_arg(-746.0, 710.0);
  long exp_bad = 0;
  long log_bad = 0;
  for (int i = 0; i < CASES; ++i) {
    const double x = exp_arg(rng);
    if (!SameBits(contracted::exp(x), crmath::cr_exp(x)) && ++exp_bad <= 3) ADD_FAILURE() << "exp " << Hex(x);
    // Any positive finite double, by its bits.
    const double y = std::bit_cast<double>(rng() % 0x7ff0000000000000u);
    if (!SameBits(contracted::log(y), crmath::cr_log(y)) && ++log_bad <= 3) ADD_FAILURE() << "log " << Hex(y);
  }
  EXPECT_EQ(exp_bad, 0);
  EXPECT_EQ(log_bad, 0);
}

TEST(StrictFp, ContractedBuildGivesTheSameColumnsOnEveryPath) {
  if (!runs_contracted_copy()) GTEST_SKIP() << "the contracted copy is built for AVX2 and FMA, which this CPU lacks";
  // Columns as the fit makes them: amounts over six decades, exponents
  // c - k*u with k from 1e-3 to 1e3.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> decade(-3.0, 3.0);
  constexpr int N = 100;
  for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2, Isa::avx2fma}) {
    SCOPED_TRACE(Name(isa));
    long bad = 0;
    for (int round = 0; round < CASES / N; ++round) {
      std::vector<double> u(N);
      for (double& v : u) v = std::pow(10.0, decade(rng));
      const double c = decade(rng);
      const double k = std::pow(10.0, decade(rng));
      const double w = std::pow(10.0, decade(rng));
      std::vector<double> want(N);
      std::vector<double> got(N);
      double e0 = 0.0;
      crmath::exp_column(Isa::scalar)(u.data(), N, c, k, w, want.data(), e0);
      contracted::exp_column(static_cast<int>(isa), u.data(), N, c, k, w, got.data(), e0);
      for (int p = 0; p < N; ++p)
        if (!SameBits(got[p], want[p]) && ++bad <= 3) ADD_FAILURE() << Hex(c) << " - " << Hex(k) << " * " << Hex(u[p]);
    }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
