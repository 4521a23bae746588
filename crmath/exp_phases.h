#pragma once
// The two phases of the exponential apart, for their tests.

namespace crmath {

// exp(x) ~ (h + l) * 2^k with |h + l - exp(x)/2^k| < EXPERRBOUND, for x in
// [-746, 709.79]: the fast path.
void exp_approx(double x, double& h, double& l, int& k);
extern const double EXPERRBOUND;

// exp(x) correctly rounded by the accurate phase alone, for x in [-746,
// 709.79].
double accurate_exp(double x);

}  // namespace crmath
