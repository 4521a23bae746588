// Band transmissions: the bits of the library's sums against the plain
// definition, point after point on the scalar column exponential, and the
// same bits on threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <random>
#include <stdexcept>
#include <vector>

#include "crmath.h"
#include "expfit/band.h"

namespace {

// `sigma` and `width` run in parallel, one entry for each point; `amount` has a length of its own.
struct Spectrum {
  std::vector<double> sigma, width, amount;
};

// Point and amount counts that are no multiple of a vector or of the
// points added together, cross-sections over many decades.
Spectrum Random(std::size_t points, std::size_t amounts, unsigned seed) {
  // A fixed seed gives the same spectrum on each run with the same library, so a mismatch can be
  // repeated.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Spectrum s;
  for (std::size_t i = 0; i < points; ++i) {
    // Point 0 and each 17th point after it absorb nothing, so their exponential is 1 at any finite
    // amount. The others spread evenly in the exponent from 1E-24 to 1E-18.
    s.sigma.push_back(i % 17 == 0 ? 0.0 : std::pow(10.0, -24.0 + 6.0 * unit(rng)));
    s.width.push_back(0.001 * (0.5 + unit(rng)));
  }
  // Sized first, because automatic_amounts fills the room it is given and cannot enlarge the
  // vector.
  s.amount.resize(amounts);
  expfit::automatic_amounts(s.sigma, s.amount);
  return s;
}

// T(u_j) as defined: each point's weighted exponential of -(sigma * u) on
// the scalar column, added in point order, over the widths added in order.
std::vector<double> Plain(const Spectrum& s) {
  const crmath::ExpColumn scalar = crmath::exp_column(crmath::Isa::scalar);
  std::vector<double> t(s.amount.size(), 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < s.sigma.size(); ++i) {
    std::vector<double> y(s.amount.size());
    double e0;
    // `y` receives one point's weighted exponentials for all the amounts. `e0` is a further output
    // that the call requires and this sum does not use.
    scalar(s.amount.data(), static_cast<int>(s.amount.size()), 0.0, s.sigma[i], s.width[i], y.data(), e0);
    // The order matters: floating-point sums depend on it, and the test compares bits, so adding
    // the points in another order could change the last place.
    for (std::size_t j = 0; j < t.size(); ++j) t[j] += y[j];
    total += s.width[i];
  }
  // Divides once, after the sums are complete; scaling each width beforehand would round
  // differently.
  for (double& x : t) x /= total;
  return t;
}

// The sizes are compared first, so memcmp does not read past the shorter vector. Comparing bytes
// also tells 0.0 from -0.0.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Band, SumsAreTheBitsOfTheDefinition) {
  for (const auto& [points, amounts] : {std::pair<std::size_t, std::size_t>{2, 2}, {3, 7}, {1001, 37}, {4096, 60}}) {
    // The point count serves as the seed, so each size has its own spectrum.
    const Spectrum s = Random(points, amounts, static_cast<unsigned>(points));
    std::vector<double> t(amounts);
    expfit::band_transmission(s.sigma, s.width, s.amount, t);
    EXPECT_TRUE(SameBits(t, Plain(s))) << points << " points, " << amounts << " amounts";
  }
}

TEST(Band, ManySpectraOnThreadsGiveTheBitsOfOne) {
  constexpr std::size_t columns = 3001, rows = 5, n = 23;
  std::vector<double> grid(columns);
  // The step widens slowly along the grid, from about 0.01 to 0.016, so a kernel that assumed
  // equal widths would give other bits.
  for (std::size_t i = 0; i < columns; ++i) grid[i] = 2000.0 + 0.01 * static_cast<double>(i) * (1.0 + 1e-4 * i);
  // The bin from 2003.333 to 2003.34 is narrower than the grid step there, about 0.0107, and a
  // single grid point, near 2003.3343, falls inside it. The last edge is the last grid point
  // itself.
  const std::vector<double> edges{2001.0, 2003.333, 2003.34, 2010.0, grid.back()};
  const expfit::SpectralCells cells = expfit::spectral_cells(grid, edges);
  // One long array holds the rows one after another. Just its cross-sections are used: the widths
  // come from `cells`, and the amounts from the array passed to the call below.
  const Spectrum s = Random(rows * columns, 2, 99);
  const std::size_t bins = cells.bin_count();
  std::vector<std::vector<double>> results;
  for (unsigned threads : {1u, 7u}) {
    std::vector<double> amount(rows * bins * n), t(rows * bins * n);
    expfit::band_transmissions(s.sigma, columns, 0, cells, 0, bins, amount, true, t, threads);
    results.push_back(t);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t b = 0; b < bins; ++b) {
        const std::size_t count = cells.point_count(b);
        // Row r begins at r * columns, and first() gives the bin's first point within the row. The
        // widths are shared by the rows and are found through start() instead.
        const std::span<const double> sigma{s.sigma.data() + r * columns + cells.first()[b], count};
        std::vector<double> one(n);
        // Results lie by row, then bin, then amount: with 4 bins and n = 23, row 1 and bin 2 begin
        // at (4 + 2) * 23 = 138. The amounts are read back after the batch call, so both sums use
        // the same ones.
        expfit::band_transmission(sigma, {cells.width().data() + cells.start()[b], count},
                                  {amount.data() + (r * bins + b) * n, n}, one);
        EXPECT_TRUE(SameBits(one, {t.begin() + static_cast<long>((r * bins + b) * n),
                                   t.begin() + static_cast<long>((r * bins + b + 1) * n)}));
      }
  }
  // Compares the run on 1 thread with the run on 7 directly, since each was so far checked with
  // its own amounts.
  EXPECT_TRUE(SameBits(results[0], results[1]));
}

TEST(Band, CellsAreBuiltAgainOnlyWhole) {
  // What spectral_cells makes is built again as it is.
  const std::vector<double> grid{1.0, 2.0, 3.0, 4.0, 5.0};
  const expfit::SpectralCells made = expfit::spectral_cells(grid, std::vector<double>{1.0, 2.5, 5.0});
  const expfit::SpectralCells again(made.first(), made.start(), made.width());
  EXPECT_EQ(again.first(), made.first());
  EXPECT_EQ(again.start(), made.start());
  EXPECT_EQ(again.width(), made.width());
  // Arrays that would send the kernels out of their arrays, each with the
  // check that refuses it.
  const struct {
    const char* name;
    // Bin b takes the widths from start[b] up to, but not including, start[b + 1], so the starts
    // number one more than the bins. Starts {0, 2, 2} give bin 0 two widths and bin 1 none.
    std::vector<std::size_t> first, start;
    std::vector<double> width;
    const char* says;
  } cases[] = {
      {"a start short", {0, 1}, {0, 2}, {1.0, 1.0}, "SpectralCells: 2 bins need 3 starts, got 2"},
      {"starts not from 0", {0}, {1, 2}, {1.0, 1.0}, "SpectralCells: the widths start at 1, not 0"},
      {"an empty bin", {0, 1}, {0, 2, 2}, {1.0, 1.0}, "SpectralCells: bin 1 holds no point"},
      {"starts going back", {0, 1}, {0, 2, 1}, {1.0, 1.0}, "SpectralCells: bin 1 holds no point"},
      {"firsts going back", {2, 1}, {0, 1, 2}, {1.0, 1.0},
       "SpectralCells: the first point of bin 1 is before that of bin 0"},
      {"widths beyond the starts", {0}, {0, 3}, {1.0, 1.0}, "SpectralCells: the bins hold 3 widths, there are 2"},
      {"a negative width", {0}, {0, 2}, {1.0, -0.5}, "SpectralCells: width 1 is -0.5, not finite and at least 0"},
      {"a NaN width", {0}, {0, 1}, {NAN}, "SpectralCells: width 0 is nan, not finite and at least 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      // The object is dropped at once; what counts is whether the constructor throws.
      expfit::SpectralCells(k.first, k.start, k.width);
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
      // The full text is compared, so a case refused by a different check, or with the wrong bin
      // or width named, fails as well.
      EXPECT_STREQ(e.what(), k.says);
    }
  }
}

}  // namespace
