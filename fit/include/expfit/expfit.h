#pragma once
// expfit: exponential-sum fits of band transmission curves.
//
// A measured transmission curve of 60 points (absorber amount u, transmission
// T) is represented at five term levels, with 1, 2, 4, 8 and 16 terms, as
//
//   T(u) ~ sum over j of w_j * exp(-k_j * u)
//
// with fixed Gauss-Legendre weights w_j on [0, 1] and fitted absorption
// coefficients k_j, ascending from the weakest to the strongest absorption.
// Each level starts from single exponentials through points of the curve and
// is refined by damped, bounded Gauss-Newton steps until its error stops
// falling. The same input gives the same bits on every machine.
//
// Everything here is reentrant: fits may run on any number of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expfit/export.h"
#include "expfit/version.h"

namespace expfit {

inline constexpr int point_count = 60;    // samples of a curve
inline constexpr int level_count = 5;  // term levels
inline constexpr int max_terms = 16;   // terms of the largest level
inline constexpr int total_terms = 31; // exponents of all levels together

// The summary figure of a level that has none in 32 bits: an infinite error
// (a zero transmission off the starting points) or a figure above
// 2147483647. kabsmain prints it as *****; Level::figure_if_finite() gives
// std::nullopt for it.
inline constexpr std::int32_t no_figure = std::numeric_limits<std::int32_t>::min();

// The version of the library, "MAJOR.MINOR.PATCH".
EXPFIT_API std::string_view version() noexcept;

// The weights of all levels in one table: level m (1..5) has 2^(m-1) terms at
// indices 2^(m-1)-1 .. 2^m-2 of the 31 entries. Each level's weights add up
// to 1.
EXPFIT_API std::span<const double, total_terms> weights() noexcept;

// The weights of level m (1..5) alone. Throws std::out_of_range for another m.
EXPFIT_API std::span<const double> weights(int level);

// The Gauss-Legendre nodes on [0, 1] that the weights belong to, ordered as
// weights() and ascending within a level: read as a k-distribution, the
// exponents of a level are the absorption coefficients k(g) at these
// cumulative probabilities g. Each is the double nearest to the exact node.
// The weights are the Gauss-Legendre weights of these nodes to six decimals,
// except 0.062315 at indices 18 and 27 of the table (one unit above the
// rounding, so that the 16 weights of level 5 add up to 1).
EXPFIT_API std::span<const double, total_terms> nodes() noexcept;

// The nodes of level m (1..5) alone. Throws std::out_of_range for another m.
EXPFIT_API std::span<const double> nodes(int level);

// An elementary function failed inside the fit: the exponential of a NaN or
// an exponential beyond the double range, the logarithm of zero, of a
// negative number or of a NaN (a transmission of zero or below at a starting
// point), the square root of a NaN or negative error sum. The usual cause is
// one bad reading: a zero or negative transmission, a zero amount, amounts
// out of order.
class EXPFIT_API MathError : public std::runtime_error {
 public:
  MathError(std::string function, std::string kind, int number, int level = 0, int point = 0);

  // "exp", "log" or "sqrt".
  const std::string& function() const noexcept { return function_; }
  // "DOMAIN", "SING" or "OVERFLOW".
  const std::string& kind() const noexcept { return kind_; }
  // 6201 (DOMAIN), 6202 (SING) or 6203 (OVERFLOW).
  int number() const noexcept { return number_; }
  // The term level (1..5) being fitted, 0 outside a fit.
  int level() const noexcept { return level_; }
  // The point (1..60) of the failing operation; for the square root of a
  // level's error sum, the first point whose term made the sum NaN or
  // negative. 0 when no point is known.
  int point() const noexcept { return point_; }

  // The same error, located at a level and a point.
  MathError at(int level, int point) const;

 private:
  std::string function_;
  std::string kind_;
  int number_;
  int level_;
  int point_;
};

class Fit;
EXPFIT_API Fit fit(std::span<const double, point_count> amount, std::span<const double, point_count> transmission);

// One term level of a fit.
class EXPFIT_API Level {
 public:
  // A level as a fit left it, from what it shows: the level (1..5), its
  // 2^(number-1) exponents, its error and iterations; the weights and the
  // figure follow. For fits kept elsewhere (serialized, sent to another
  // process). Throws std::out_of_range for another level, std::length_error
  // for another count of exponents.
  Level(int number, std::span<const double> exponents, double error, int iterations);

  // 1..5.
  int number() const noexcept { return number_; }
  // 2^(number-1): 1, 2, 4, 8 or 16.
  int terms() const noexcept { return terms_; }
  // The fitted absorption coefficients, ascending.
  std::span<const double> exponents() const noexcept { return {exponents_.data(), static_cast<std::size_t>(terms_)}; }
  // The fixed weights of the terms.
  std::span<const double> weights() const noexcept { return weights_; }
  // The fit error: the square root of the mean over the 60 points of
  // (model - measured)^2 / measured. May be +infinity (a zero transmission).
  double error() const noexcept { return error_; }
  // Refinement iterations run (10..100, each ten sweeps over the exponents).
  int iterations() const noexcept { return iterations_; }
  // The summary figure: error / sqrt(30) in units of 1E-4, rounded halves
  // away from zero; no_figure (-2147483648) above the 32-bit range and for an
  // infinite error.
  std::int32_t figure() const noexcept { return figure_; }
  // The summary figure, or std::nullopt where figure() is no_figure.
  std::optional<std::int32_t> figure_if_finite() const noexcept {
    if (figure_ == no_figure) return std::nullopt;
    return figure_;
  }
  // The model transmission at amount u, its terms added from the weakest to
  // the strongest absorption. A NaN amount gives NaN.
  double transmission(double u) const noexcept;

 private:
  int number_ = 0;
  int terms_ = 0;
  std::array<double, max_terms> exponents_{};
  std::span<const double> weights_;
  double error_ = 0.0;
  int iterations_ = 0;
  std::int32_t figure_ = 0;
};

// The fit of one curve at all five levels.
class EXPFIT_API Fit {
 public:
  // A fit from its five levels, 1 term first. Throws std::invalid_argument
  // when they are not levels 1 to 5 in order.
  explicit Fit(const std::array<Level, level_count>& levels);

  // The five levels, 1 term first.
  const std::array<Level, level_count>& levels() const& noexcept { return levels_; }
  // Level m, 1..5. Throws std::out_of_range for another m.
  const Level& level(int m) const&;
  // The exponents of all levels in one table, ordered as weights().
  const std::array<double, total_terms>& exponents() const& noexcept { return exponents_; }

  // On a temporary Fit, as in `expfit::fit(u, t).level(2)`, the same by
  // value, so that nothing refers into the temporary after it is gone.
  std::array<Level, level_count> levels() && noexcept { return levels_; }
  Level level(int m) &&;
  std::array<double, total_terms> exponents() && noexcept { return exponents_; }
  // The five summary figures, as kabsmain prints them; no_figure where a
  // level has none (see Level::figure()).
  std::array<std::int32_t, level_count> figures() const noexcept;

 private:
  std::array<double, total_terms> exponents_{};
  std::array<Level, level_count> levels_;
};

// Fits one curve: 60 absorber amounts (ascending, the smallest first) and
// their 60 transmissions (in (0, 1]). The values are taken as they stand,
// unchecked. Throws MathError where an elementary function fails.
EXPFIT_API Fit fit(std::span<const double, point_count> amount, std::span<const double, point_count> transmission);

// A curve of a batch.
struct Curve {
  std::array<double, point_count> amount{};
  std::array<double, point_count> transmission{};
};

// What a curve of a batch gave: its fit or its math error.
using Outcome = std::variant<Fit, MathError>;

// Progress of a batch: curves done, curves in all. Called on the calling
// thread, once per finished curve, in no particular order of curves. An
// exception from it stops the batch (curves not yet started are not fitted)
// and leaves fit_many.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Fits many curves on `threads` threads (0: one per hardware thread) and
// returns their outcomes in input order. It starts at most
// min(threads, curves, 4 x hardware threads) threads; when the system gives
// fewer, those that started fit the whole batch (with none, the calling
// thread does). One bad curve never stops the batch. The results are
// bit-identical to fitting one curve at a time, whatever the number of
// threads.
EXPFIT_API std::vector<Outcome> fit_many(std::span<const Curve> curves, unsigned threads = 0,
                                         const Progress& progress = {});

}  // namespace expfit
