#pragma once
// The column exponential of each instruction set (crmath.h's ExpColumn).

namespace crmath {

bool expColumnScalar(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool expColumnSse2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool expColumnAvx2(const double* u, int n, double c, double k, double w, double* y, double& e0);
bool expColumnAvx2Fma(const double* u, int n, double c, double k, double w, double* y, double& e0);

}  // namespace crmath
