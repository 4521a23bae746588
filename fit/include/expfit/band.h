#pragma once
// Band transmissions from spectra: the mean transmission of a spectral bin,
//
//   T(u) = sum over i of w_i * exp(-sigma_i * u) / sum over i of w_i,
//
// over the points i of a wavenumber grid that fall in the bin, w_i the width
// of point i's spectral cell inside the bin.
//
// The cell of point i reaches from the midpoint with its left neighbour to
// the midpoint with its right neighbour; the first point's cell starts at
// the first point and the last point's cell ends at the last point, as the
// spectrum is known only over the grid. A cell that straddles a bin edge is
// cut there, each part counting in its own bin. Every bin must lie within
// the grid and hold at least one point of it (its edges included).
//
// The exponentials are crmath's correctly rounded column exponentials and
// each bin's sum runs over its points in ascending order, so that the same
// input gives the same bits on every machine and on any number of threads.

#include <cstddef>
#include <span>
#include <vector>

#include "expfit/export.h"

namespace expfit {

// The cells of a wavenumber grid inside a sequence of bins: what
// spectral_cells makes, or the same arrays kept elsewhere (serialized, sent
// to another process) and built again, checked.
class EXPFIT_API SpectralCells {
 public:
  // From its three arrays: per bin the index in the grid of its first point,
  // ascending; per bin and one more where its widths start in `width`, from
  // 0, strictly ascending (every bin holds a point) up to width.size(); the
  // widths of the cells of each bin's points inside it, finite and not
  // negative, bin after bin. Throws std::invalid_argument for arrays that do
  // not fit together, so that no cells send the band kernels out of their
  // arrays.
  SpectralCells(std::vector<std::size_t> first, std::vector<std::size_t> start, std::vector<double> width);

  std::size_t bin_count() const noexcept { return first_.size(); }
  // The points of bin b.
  std::size_t point_count(std::size_t b) const { return start_.at(b + 1) - start_.at(b); }
  // Per bin: the index in the grid of its first point.
  const std::vector<std::size_t>& first() const noexcept { return first_; }
  // Per bin and one more: where the bin's widths start in `width`.
  const std::vector<std::size_t>& start() const noexcept { return start_; }
  // The widths of the cells of each bin's points inside it, bin after bin.
  const std::vector<double>& width() const noexcept { return width_; }

 private:
  std::vector<std::size_t> first_;
  std::vector<std::size_t> start_;
  std::vector<double> width_;
};

// The cells of the grid `wavenumber` (finite, strictly ascending, at least
// two points) inside the bins between consecutive `bin_edges` (finite,
// strictly ascending, at least two). Throws std::invalid_argument naming the
// bad value or bin (0-based) and its edges.
EXPFIT_API SpectralCells spectral_cells(std::span<const double> wavenumber, std::span<const double> bin_edges);

// Optical depths that bound the automatic amounts of a spectrum over a bin:
// at the smallest amount the most absorbing point transmits exp(-thin_depth)
// (0.999, nearly transparent), at the largest every absorbing point
// transmits at most exp(-thick_depth) (4.5e-5, nearly opaque).
inline constexpr double thin_depth = 1e-3;
inline constexpr double thick_depth = 10.0;

// The automatic amounts of a spectrum over a bin, whose cross-sections are
// `sigma`: amount.size() amounts (at least 2) spaced evenly in the
// logarithm from thin_depth / max(sigma) to thick_depth / min(sigma > 0),
// exponentials and logarithms correctly rounded. All NaN where no sigma is
// positive or one is not finite.
EXPFIT_API void automatic_amounts(std::span<const double> sigma, std::span<double> amount);

// The band transmission of one bin at each amount: sigma and width are the
// bin's points, their cross-sections and cell widths (SpectralCells). All
// NaN where a sigma or an amount is negative or not finite.
EXPFIT_API void band_transmission(std::span<const double> sigma, std::span<const double> width,
                                  std::span<const double> amount, std::span<double> transmission);

// Band transmissions of many spectra over the bins [bin_begin, bin_end) of
// `cells`, on `threads` threads (0: one per hardware thread).
//   sigma         rows x columns, row-major: each row a spectrum over the
//                 grid points column0 .. column0 + columns - 1, which must
//                 hold the bins' points;
//   amount        rows x bins x n amounts, row-major; when `automatic`,
//                 written with the automatic amounts instead of read;
//   transmission  rows x bins x n, written.
// A (row, bin) with a bad value gives NaN there and leaves the others as they
// are. The results are the bits of band_transmission on each (row, bin),
// whatever the number of threads. Throws std::invalid_argument for sizes that
// do not fit together.
EXPFIT_API void band_transmissions(std::span<const double> sigma, std::size_t columns, std::size_t column0,
                                   const SpectralCells& cells, std::size_t bin_begin, std::size_t bin_end,
                                   std::span<double> amount, bool automatic, std::span<double> transmission,
                                   unsigned threads = 0);

}  // namespace expfit
