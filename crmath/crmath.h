#pragma once
// Correctly rounded exponential and natural logarithm: each result is the
// double nearest to the exact value (ties to even), subnormal results
// included, so it depends on nothing but the argument. Thread-safe, no state,
// nothing beyond the C++ run time. The exponential also comes for a whole
// column, several points at a time on the instruction sets of x86-64, with
// the same bits on every set.

namespace crmath {

// exp(x); exp(NaN) is NaN, exp(-inf) = +0, exp(+inf) = +inf, and results
// beyond the double range are +inf.
double cr_exp(double x);
// log(x) with the IEEE results of C's log for special arguments: log(+-0) =
// -inf, log(x < 0) = NaN, log(+inf) = +inf, log(NaN) = NaN.
double cr_log(double x);

// y = cr_exp(x); true where x is NaN or finite with an exponential beyond the
// double range.
bool checked_exp(double x, double& y);

// scalar: one point at a time; sse2: two, the baseline of x86-64; avx2,
// avx2fma: four.
enum class Isa { scalar, sse2, avx2, avx2fma };
// Whether this CPU runs the instruction set.
bool supported(Isa isa);

// y[p] = w * cr_exp(c - k*u[p]) for p < n, each operation rounded once, and
// e0 = cr_exp(c - k*u[0]), unweighted; y may be u. True where checked_exp is
// true for some argument c - k*u[p].
using ExpColumn = bool (*)(const double* u, int n, double c, double k, double w, double* y,
                           double& e0);
// The column exponential of each instruction set.
bool exp_column_scalar(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_sse2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_avx2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_avx2fma(const double* u, int n, double c, double k, double w, double* y, double& e0);

// The column exponential of an instruction set; only for one that is
// supported. A constant expression, so that tables of kernels are filled in
// when the program is loaded, before any code of it runs.
constexpr ExpColumn exp_column(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return exp_column_sse2;
    case Isa::avx2:
      return exp_column_avx2;
    case Isa::avx2fma:
      return exp_column_avx2fma;
    case Isa::scalar:
      break;
  }
  return exp_column_scalar;
}

}  // namespace crmath
