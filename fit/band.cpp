// Band transmissions from spectra (expfit/band.h). Each point of a bin adds
// its weighted exponentials at every amount to the bin's sums: one column
// exponential of crmath per point, then one addition per amount, points in
// ascending order. The additions of different amounts are independent, so the
// compiler may vectorise them without changing a bit; nothing is reassociated
// across points. Only additions and one division per amount are done here,
// each rounded on its own (strict_fp.h).

#include "strict_fp.h"  // first: the contract covers all that follows

#include "expfit/band.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "crmath.h"
#include "kernels.h"
#include "text.h"
#include "workers.h"

namespace expfit {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void check_ascending(std::span<const double> values, const char* what) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]))
      throw std::invalid_argument(std::string(what) + " must be finite, value " + std::to_string(i) + " is " +
                                  shown(values[i]));
    if (i > 0 && !(values[i] > values[i - 1]))
      throw std::invalid_argument(std::string(what) + " must be strictly ascending, value " + std::to_string(i) +
                                  " (" + shown(values[i]) + ") is not above value " + std::to_string(i - 1) +
                                  " (" + shown(values[i - 1]) + ")");
  }
}

std::string bin_name(std::size_t b, double lo, double hi) {
  return "bin " + std::to_string(b) + " (" + shown(lo) + " to " + shown(hi) + ")";
}

bool usable(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x) && x >= 0.0; });
}

// Points whose columns are added to the sums together: the sums are loaded
// and stored once per group instead of once per point, the additions in the
// same order as one point at a time.
constexpr std::size_t GROUP = 4;

// The columns of a group's points added to the sums, point after point.
// Each amount's sum is its own chain, so the loop over amounts vectorises
// without changing a bit.
void add_columns(double* __restrict sum, const double* __restrict y, std::size_t stride, std::size_t points,
                std::size_t m) {
  if (points == GROUP) {
    for (std::size_t j = 0; j < m; ++j)
      sum[j] = (((sum[j] + y[j]) + y[stride + j]) + y[2 * stride + j]) + y[3 * stride + j];
    return;
  }
  for (std::size_t p = 0; p < points; ++p)
    for (std::size_t j = 0; j < m; ++j) sum[j] += y[p * stride + j];
}

// The weighted sums of one bin at n amounts into `sum`, with y as room for
// GROUP columns of n exponentials.
void band_sums(crmath::ExpColumn column, std::span<const double> sigma, std::span<const double> width,
              const double* amount, std::size_t n, double* sum, double* y) {
  std::fill(sum, sum + n, 0.0);
  double e0 = 0.0;
  for (std::size_t i = 0; i < sigma.size(); i += GROUP) {
    const std::size_t points = std::min(GROUP, sigma.size() - i);
    for (std::size_t p = 0; p < points; ++p)
      column(amount, static_cast<int>(n), 0.0, sigma[i + p], width[i + p], y + p * n, e0);
    add_columns(sum, y, n, points, n);
  }
}

void band_one(crmath::ExpColumn column, std::span<const double> sigma, std::span<const double> width,
             const double* amount, std::size_t n, double* transmission, double* y) {
  if (!usable(sigma) || !usable({amount, n})) {
    std::fill(transmission, transmission + n, NaN);
    return;
  }
  double total = 0.0;
  for (const double w : width) total += w;
  band_sums(column, sigma, width, amount, n, transmission, y);
  for (std::size_t j = 0; j < n; ++j) transmission[j] /= total;
}

}  // namespace

SpectralCells::SpectralCells(std::vector<std::size_t> first, std::vector<std::size_t> start,
                             std::vector<double> width)
    : first_(std::move(first)), start_(std::move(start)), width_(std::move(width)) {
  auto refuse = [](const std::string& what) { throw std::invalid_argument("SpectralCells: " + what); };
  if (start_.size() != first_.size() + 1)
    refuse(std::to_string(first_.size()) + " bins need " + std::to_string(first_.size() + 1) + " starts, got " +
           std::to_string(start_.size()));
  if (start_.front() != 0) refuse("the widths start at " + std::to_string(start_.front()) + ", not 0");
  for (std::size_t b = 0; b < first_.size(); ++b) {
    if (!(start_[b + 1] > start_[b])) refuse("bin " + std::to_string(b) + " holds no point");
    if (b > 0 && first_[b] < first_[b - 1])
      refuse("the first point of bin " + std::to_string(b) + " is before that of bin " + std::to_string(b - 1));
  }
  if (start_.back() != width_.size())
    refuse("the bins hold " + std::to_string(start_.back()) + " widths, there are " + std::to_string(width_.size()));
  for (std::size_t i = 0; i < width_.size(); ++i)
    if (!(std::isfinite(width_[i]) && width_[i] >= 0.0))
      refuse("width " + std::to_string(i) + " is " + shown(width_[i]) + ", not finite and at least 0");
}

SpectralCells spectral_cells(std::span<const double> wavenumber, std::span<const double> bin_edges) {
  if (wavenumber.size() < 2)
    throw std::invalid_argument("the wavenumber grid needs at least 2 points, got " +
                                std::to_string(wavenumber.size()));
  if (bin_edges.size() < 2)
    throw std::invalid_argument("the bin edges need at least 2 values (one bin), got " +
                                std::to_string(bin_edges.size()));
  check_ascending(wavenumber, "the wavenumbers");
  check_ascending(bin_edges, "the bin edges");
  const std::size_t n = wavenumber.size();
  const double low = wavenumber.front();
  const double high = wavenumber.back();
  // The cell of point i is [left(i), right(i)].
  auto left = [&](std::size_t i) { return i == 0 ? low : (wavenumber[i - 1] + wavenumber[i]) / 2.0; };
  auto right = [&](std::size_t i) { return i + 1 == n ? high : (wavenumber[i] + wavenumber[i + 1]) / 2.0; };

  std::vector<std::size_t> firsts, starts;
  std::vector<double> widths;
  const std::size_t bins = bin_edges.size() - 1;
  firsts.reserve(bins);
  starts.reserve(bins + 1);
  starts.push_back(0);
  for (std::size_t b = 0; b < bins; ++b) {
    const double lo = bin_edges[b];
    const double hi = bin_edges[b + 1];
    if (lo < low || hi > high)
      throw std::invalid_argument(bin_name(b, lo, hi) + " reaches beyond the wavenumber grid (" + shown(low) +
                                  " to " + shown(high) + ")");
    // The points inside the bin, edges included.
    const std::size_t inside = std::lower_bound(wavenumber.begin(), wavenumber.end(), lo) - wavenumber.begin();
    const std::size_t beyond = std::upper_bound(wavenumber.begin(), wavenumber.end(), hi) - wavenumber.begin();
    if (inside == beyond)
      throw std::invalid_argument(bin_name(b, lo, hi) + " holds no point of the wavenumber grid");
    // Cells that overlap the bin: the neighbours outside it may reach in.
    std::size_t first = inside > 0 && right(inside - 1) > lo ? inside - 1 : inside;
    std::size_t last = beyond < n && left(beyond) < hi ? beyond : beyond - 1;
    // A point on an edge whose cell lies wholly on the edge's other side
    // does not count.
    while (first < last && std::min(right(first), hi) <= std::max(left(first), lo)) ++first;
    while (last > first && std::min(right(last), hi) <= std::max(left(last), lo)) --last;
    firsts.push_back(first);
    for (std::size_t i = first; i <= last; ++i)
      widths.push_back(std::max(0.0, std::min(right(i), hi) - std::max(left(i), lo)));
    starts.push_back(widths.size());
  }
  return SpectralCells(std::move(firsts), std::move(starts), std::move(widths));
}

void automatic_amounts(std::span<const double> sigma, std::span<double> amount) {
  const std::size_t n = amount.size();
  if (n < 2) throw std::invalid_argument("the automatic amounts need at least 2, got " + std::to_string(n));
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::infinity();
  for (const double s : sigma) {
    if (!std::isfinite(s)) {
      largest = 0.0;
      break;
    }
    largest = std::max(largest, s);
    if (s > 0.0) smallest = std::min(smallest, s);
  }
  if (!(largest > 0.0)) {
    std::fill(amount.begin(), amount.end(), NaN);
    return;
  }
  const double first = crmath::cr_log(thin_depth / largest);
  const double last = crmath::cr_log(thick_depth / smallest);
  const double step = (last - first) / static_cast<double>(n - 1);
  for (std::size_t j = 0; j < n; ++j) amount[j] = crmath::cr_exp(first + static_cast<double>(j) * step);
}

void band_transmission(std::span<const double> sigma, std::span<const double> width, std::span<const double> amount,
                       std::span<double> transmission) {
  if (width.size() != sigma.size())
    throw std::invalid_argument("band_transmission: " + std::to_string(sigma.size()) + " cross-sections but " +
                                std::to_string(width.size()) + " widths");
  if (transmission.size() != amount.size())
    throw std::invalid_argument("band_transmission: " + std::to_string(amount.size()) + " amounts but room for " +
                                std::to_string(transmission.size()) + " transmissions");
  std::vector<double> y(GROUP * amount.size());
  band_one(fastestKernels().exp, sigma, width, amount.data(), amount.size(), transmission.data(), y.data());
}

void band_transmissions(std::span<const double> sigma, std::size_t columns, std::size_t column0,
                        const SpectralCells& cells, std::size_t bin_begin, std::size_t bin_end,
                        std::span<double> amount, bool automatic, std::span<double> transmission,
                        unsigned threads) {
  if (bin_begin > bin_end || bin_end > cells.bin_count())
    throw std::invalid_argument("band_transmissions: bins " + std::to_string(bin_begin) + " to " +
                                std::to_string(bin_end) + " of " + std::to_string(cells.bin_count()));
  if (columns == 0 || sigma.size() % columns != 0)
    throw std::invalid_argument("band_transmissions: " + std::to_string(sigma.size()) +
                                " cross-sections are no whole rows of " + std::to_string(columns));
  const std::size_t rows = sigma.size() / columns;
  const std::size_t bins = bin_end - bin_begin;
  for (std::size_t b = bin_begin; b < bin_end; ++b)
    if (cells.first()[b] < column0 || cells.first()[b] + cells.point_count(b) > column0 + columns)
      throw std::invalid_argument("band_transmissions: the columns " + std::to_string(column0) + " to " +
                                  std::to_string(column0 + columns) + " do not hold bin " + std::to_string(b));
  if (rows * bins == 0 || transmission.size() % (rows * bins) != 0 || amount.size() != transmission.size())
    throw std::invalid_argument("band_transmissions: " + std::to_string(amount.size()) + " amounts and " +
                                std::to_string(transmission.size()) + " transmissions for " + std::to_string(rows) +
                                " rows and " + std::to_string(bins) + " bins");
  const std::size_t n = transmission.size() / (rows * bins);
  if (automatic && n < 2)
    throw std::invalid_argument("the automatic amounts need at least 2, got " + std::to_string(n));
  const std::size_t items = rows * bins;
  const crmath::ExpColumn column = fastestKernels().exp;

  // Item k is row k / bins, bin bin_begin + k % bins: the layout of the
  // outputs, so each item writes its own n values. Each worker has its own
  // column of exponentials.
  run_items(items, threads, {}, [&]() -> std::function<void(std::size_t)> {
    return [&, y = std::vector<double>(GROUP * n)](std::size_t k) mutable {
      const std::size_t row = k / bins;
      const std::size_t b = bin_begin + k % bins;
      const std::size_t count = cells.point_count(b);
      const std::span<const double> s = sigma.subspan(row * columns + (cells.first()[b] - column0), count);
      const std::span<const double> w{cells.width().data() + cells.start()[b], count};
      double* u = amount.data() + k * n;
      if (automatic) automatic_amounts(s, {u, n});
      band_one(column, s, w, u, n, transmission.data() + k * n, y.data());
    };
  });
}

}  // namespace expfit
