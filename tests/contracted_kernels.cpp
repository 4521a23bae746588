// Built with crmath's sources under -Dcrmath=crmath_contracted, so that the
// name crmath below is that copy.

#include "contracted_kernels.h"

#include "crmath.h"

namespace contracted {

double exp(double x) { return crmath::cr_exp(x); }
double log(double x) { return crmath::cr_log(x); }
bool exp_column(int isa, const double* u, int n, double c, double k, double w, double* y, double& e0) {
  return crmath::exp_column(static_cast<crmath::Isa>(isa))(u, n, c, k, w, y, e0);
}

}  // namespace contracted
