#pragma once
// The fast path's approximation of the exponential, for the tests of its
// error bound.

namespace expfit {

// exp(x) ~ (h + l) * 2^k with |h + l - exp(x)/2^k| < EXPERRBOUND, for x in
// [-746, 709.79].
void expApprox(double x, double& h, double& l, int& k);
extern const double EXPERRBOUND;

}  // namespace expfit
