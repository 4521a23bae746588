#pragma once
// g-quadratures of the exponential sums: for each term its cumulative
// probability g (the sample) and its weight. Read as a k-distribution, the
// exponents of a level are the absorption coefficients k(g) at the samples.

#include <span>
#include <vector>

#include "expfit/export.h"

namespace expfit {

// Samples ascending in (0, 1), one positive weight for each, the weights
// adding up to 1.
struct Quadrature {
  std::vector<double> samples;
  std::vector<double> weights;
};

// The largest quadrature (and term count of a level) the library makes and
// accepts.
inline constexpr int max_level_terms = 128;

// Gauss-Legendre on [0, 1] with n points (1..max_level_terms): each node and
// weight is the double nearest to the exact value, computed in double-double
// arithmetic with + - * / alone, so that every machine gives the same bits.
// Throws std::invalid_argument for another n.
EXPFIT_API Quadrature gauss_legendre(int n);

// The split grid of n points (n even, 2..max_level_terms): n/2 Gauss-Legendre
// points on [0, 0.9] with their weights scaled to add up to 0.9, and n/2 on
// [0.9, 1] scaled to 0.1. With n = 16 it is petitRADTRANS's grid. Throws
// std::invalid_argument for an odd or out-of-range n.
EXPFIT_API Quadrature split_gauss_legendre(int n);

// The caller's own quadrature, checked: as many weights as samples (1 to
// max_level_terms), samples strictly ascending inside (0, 1), weights
// positive and finite, adding up to 1 within 1e-12 (added in order). Throws
// std::invalid_argument naming the first bad entry (0-based).
EXPFIT_API Quadrature quadrature(std::span<const double> samples, std::span<const double> weights);

}  // namespace expfit
