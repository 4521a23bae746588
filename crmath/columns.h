#pragma once
// The column exponential of each instruction set (crmath.h's ExpColumn).

namespace crmath {

bool exp_column_scalar(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_sse2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_avx2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool exp_column_avx2fma(const double* u, int n, double c, double k, double w, double* y, double& e0);

}  // namespace crmath
