#pragma once
// The correctly rounded functions of a second copy of crmath, built with
// every contraction allowed (tests/CMakeLists.txt): what a build with other
// flags would give. Call only where the CPU runs AVX2 and FMA, which that
// copy is built for.

namespace contracted {

double exp(double x);
double log(double x);
// The column exponential of crmath::Isa `isa` (as an int).
bool exp_column(int isa, const double* u, int n, double c, double k, double w, double* y, double& e0);

}  // namespace contracted
