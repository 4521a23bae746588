// The quadratures of the public API without an oracle: the program's
// Gauss-Legendre nodes (from a 512-bit computation), exactness on
// polynomials, symmetry, the split grid's two halves, and the caller's own
// quadrature checked. test_nodes.cpp compares the nodes and weights with
// roots found at 300 bits where MPFR is installed.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "expfit/expfit.h"
#include "throws.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The sum of the weights times g^k over the samples in [lo, hi), against the
// integral of g^k over [lo, hi).
double MomentError(const expfit::Quadrature& q, int k, double lo, double hi) {
  // The interval is half-open, so a sample equal to hi is left out and two adjoining intervals
  // never count the same sample twice. That lets the split grid be measured one part at a time.
  double sum = 0.0;
  for (std::size_t i = 0; i < q.samples.size(); ++i)
    if (q.samples[i] >= lo && q.samples[i] < hi) sum += q.weights[i] * std::pow(q.samples[i], k);
  // For k = 1 over [0.9, 1) this is (1 - 0.81) / 2 = 0.095. The callers pass 0 <= lo < hi, so the
  // integral is positive and can serve as the divisor of a relative error.
  const double exact = (std::pow(hi, k + 1) - std::pow(lo, k + 1)) / (k + 1);
  return std::fabs(sum - exact) / exact;
}

TEST(Quadrature, GaussLegendreIsExactUpToDegree2nMinus1) {
  for (int n : {1, 2, 3, 5, 8, 16, 20, 32, 64, 128}) {
    SCOPED_TRACE(n);
    const expfit::Quadrature q = expfit::gauss_legendre(n);
    ASSERT_EQ(q.samples.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(q.weights.size(), static_cast<std::size_t>(n));
    // Node i is paired with node n - 1 - i. With odd n the middle node is its own partner: for n =
    // 3, sample 1 must lie within 1e-16 of 0.5.
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(q.samples[i], i > 0 ? q.samples[i - 1] : 0.0) << i;
      EXPECT_LT(q.samples[i], 1.0) << i;
      EXPECT_GT(q.weights[i], 0.0) << i;
      // Symmetric about 1/2, to the rounding of each.
      EXPECT_NEAR(q.samples[i] + q.samples[n - 1 - i], 1.0, 2e-16) << i;
      // A ratio, not a difference, keeps the tolerance relative however small the weights become
      // as n grows.
      EXPECT_NEAR(q.weights[i] / q.weights[n - 1 - i], 1.0, 4e-16) << i;
    }
    // The degree is capped at 40, which takes effect from n = 32 on. For n = 20 the loop still
    // ends at the full 2n - 1 = 39.
    for (int k = 0; k <= std::min(2 * n - 1, 40); ++k) EXPECT_LT(MomentError(q, k, 0.0, 1.0), 1e-14) << k;
  }
}

// Level m holds 2^(m-1) nodes, so level 5 is compared with the 16-point rule. Nodes must be equal
// exactly, while weights need only agree to about 1e-6.
TEST(Quadrature, GaussLegendreNodesAreTheProgramsNodes) {
  for (int m = 1; m <= expfit::level_count; ++m) {
    SCOPED_TRACE(m);
    const auto nodes = expfit::nodes(m);
    const expfit::Quadrature q = expfit::gauss_legendre(1 << (m - 1));
    ASSERT_EQ(q.samples.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(q.samples[i], nodes[i]) << i;
      // The program's weights are these to six decimals (but two at level 5).
      EXPECT_NEAR(q.weights[i], expfit::weights(m)[i], 1.01e-6) << i;
    }
  }
}

TEST(Quadrature, TheSplitGridIsGaussLegendreOnEachPart) {
  for (int n : {2, 8, 16, 32}) {
    SCOPED_TRACE(n);
    const expfit::Quadrature q = expfit::split_gauss_legendre(n);
    const expfit::Quadrature half = expfit::gauss_legendre(n / 2);
    ASSERT_EQ(q.samples.size(), static_cast<std::size_t>(n));
    double lower = 0.0, upper = 0.0;
    for (int i = 0; i < n; ++i) {
      const bool low = i < n / 2;
      EXPECT_EQ(q.samples[i] < 0.9, low) << i;
      (low ? lower : upper) += q.weights[i];
      // Index within the part's own rule: for n = 8, i = 5 is the second node of the upper part,
      // so h = 1.
      const std::size_t h = static_cast<std::size_t>(low ? i : i - n / 2);
      // The half-size rule on (0, 1) is stretched to (0, 0.9) or (0.9, 1); its weights scale by
      // the part's length, 0.9 or 0.1.
      EXPECT_NEAR(q.samples[i], low ? 0.9 * half.samples[h] : 0.9 + 0.1 * half.samples[h], 2e-16) << i;
      EXPECT_NEAR(q.weights[i], (low ? 0.9 : 0.1) * half.weights[h], 2e-16) << i;
    }
    EXPECT_NEAR(lower, 0.9, 1e-15);
    EXPECT_NEAR(upper, 0.1, 1e-15);
    // Each part has only n / 2 points and is therefore exact up to degree 2(n / 2) - 1 = n - 1,
    // which is 7 for n = 8, not 15.
    for (int k = 0; k <= n - 1; ++k) {
      EXPECT_LT(MomentError(q, k, 0.0, 0.9), 1e-14) << k;
      EXPECT_LT(MomentError(q, k, 0.9, 1.0), 1e-14) << k;
    }
  }
}

TEST(Quadrature, BadCountsAndTheCallersOwnAreRefused) {
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { expfit::gauss_legendre(0); }),
            "gauss_legendre: n must be 1 to 128, got 0");
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { expfit::gauss_legendre(129); }),
            "gauss_legendre: n must be 1 to 128, got 129");
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { expfit::split_gauss_legendre(7); }),
            "split_gauss_legendre: n must be even, got 7");
  // Zero is even, so it passes the parity rule and must be refused by the range message instead.
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { expfit::split_gauss_legendre(0); }),
            "split_gauss_legendre: n must be 1 to 128, got 0");
  // The text in says is a fragment that the exception's message must contain, chosen to tell which
  // check refused the input. Apart from the value under test, the entries are kept valid, such as
  // weights adding up to 1 where a sample is at fault.
  const struct {
    const char* name;
    std::vector<double> samples;
    std::vector<double> weights;
    const char* says;
  } cases[] = {
      {"counts", {0.25, 0.75}, {1.0}, "2 samples but 1 weights"},
      {"none", {}, {}, "1 to 128 samples"},
      {"sample 0", {0.0, 0.75}, {0.5, 0.5}, "sample 0 at index 0 is not inside (0, 1)"},
      {"sample 1", {0.25, 1.0}, {0.5, 0.5}, "at index 1 is not inside"},
      {"sample NaN", {NaN, 0.75}, {0.5, 0.5}, "at index 0 is not inside"},
      {"not ascending", {0.75, 0.25}, {0.5, 0.5}, "at index 1 is not above the one before it"},
      {"equal", {0.5, 0.5}, {0.5, 0.5}, "at index 1 is not above"},
      {"weight 0", {0.25, 0.75}, {0.0, 1.0}, "weight 0 at index 0 is not positive"},
      {"weight NaN", {0.25, 0.75}, {0.5, NaN}, "at index 1 is not positive"},
      {"sum", {0.25, 0.75}, {0.5, 0.5 + 2e-12}, "add up to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      expfit::quadrature(c.samples, c.weights);
      // Reached only when the call returns normally; the failure is recorded and the loop goes on
      // to the next case.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // Within the allowance of 1e-12 for the sum.
  const expfit::Quadrature q = expfit::quadrature(std::vector<double>{0.25, 0.75}, std::vector<double>{0.5, 0.5 + 5e-13});
  // The weight must come back exactly as given, so a sum slightly off 1 is accepted without
  // rescaling.
  EXPECT_EQ(q.weights[1], 0.5 + 5e-13);
}

}  // namespace
