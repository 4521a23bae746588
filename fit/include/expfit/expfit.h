#pragma once
// expfit: exponential-sum fits of band transmission curves.
//
// A transmission curve of N points (absorber amount u, transmission T) is
// represented at a sequence of term levels, by default with 1, 2, 4, 8 and 16
// terms, as
//
//   T(u) ~ sum over j of w_j * exp(-k_j * u)
//
// with the weights w_j of a g-quadrature (quadrature.h) and fitted absorption
// coefficients k_j, ascending from the weakest to the strongest absorption.
// The same input gives the same bits on every machine.
//
// Two frames (Settings::frame):
//  - the general frame (the default): any number of amounts in any unit, any
//    term counts and quadratures, bounds relative to the amounts, saturated
//    readings left out. All exponents of a level are refined together by a
//    damped least-squares method (Levenberg-Marquardt) to a stationary point
//    of the error, from several starts (the previous level's k(g), the
//    caller's own), keeping the best;
//  - the program's frame (Settings::program()): the 60 points and five
//    levels of kabsmain, with its six-decimal weights and absolute bounds,
//    each exponent refined in turn by damped, bounded Gauss-Newton steps
//    until the error stops falling, bit for bit as the program fits.
//
// Everything here is reentrant: fits may run on any number of threads.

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
#include "expfit/quadrature.h"
#include "expfit/version.h"

namespace expfit {

// The program's frame: its curve of 60 points and its five levels of 1, 2,
// 4, 8 and 16 terms, 31 exponents in all.
inline constexpr int point_count = 60;
inline constexpr int level_count = 5;
inline constexpr int max_terms = 16;
inline constexpr int total_terms = 31;

// The summary figure of a level that has none in 32 bits: an infinite error
// (a zero transmission off the starting points, in the program's frame) or a
// figure above 2147483647. kabsmain prints it as *****;
// Level::figure_if_finite() gives std::nullopt for it.
inline constexpr std::int32_t no_figure = std::numeric_limits<std::int32_t>::min();

// The version of the library, "MAJOR.MINOR.PATCH".
EXPFIT_API std::string_view version() noexcept;

// The program's weights of all levels in one table: level m (1..5) has
// 2^(m-1) terms at indices 2^(m-1)-1 .. 2^m-2 of the 31 entries. Each
// level's weights add up to 1.
EXPFIT_API std::span<const double, total_terms> weights() noexcept;

// The program's weights of level m (1..5) alone. Throws std::out_of_range
// for another m.
EXPFIT_API std::span<const double> weights(int level);

// The Gauss-Legendre nodes on [0, 1] that the program's weights belong to,
// ordered as weights() and ascending within a level. Each is the double
// nearest to the exact node (as gauss_legendre() gives them). The weights
// are the Gauss-Legendre weights of these nodes to six decimals, except
// 0.062315 at indices 18 and 27 of the table (one unit above the rounding,
// so that the 16 weights of level 5 add up to 1).
EXPFIT_API std::span<const double, total_terms> nodes() noexcept;

// The nodes of the program's level m (1..5) alone. Throws std::out_of_range
// for another m.
EXPFIT_API std::span<const double> nodes(int level);

// The numbers of MathError::number(), as the program's run-time errors
// M6201, M6202 and M6203 show them.
inline constexpr int math_domain = 6201;
inline constexpr int math_singularity = 6202;
inline constexpr int math_overflow = 6203;

// An elementary function failed inside the fit: the exponential of a NaN or
// an exponential beyond the double range, the logarithm of zero, of a
// negative number or of a NaN (a transmission of zero or below at a starting
// point), the square root of a NaN or negative error sum. In the program's
// frame the usual cause is one bad reading: a zero or negative transmission,
// a zero amount, amounts out of order. The general frame refuses such
// curves beforehand (CurveError).
class EXPFIT_API MathError : public std::runtime_error {
 public:
  MathError(std::string function, std::string kind, int number, int level = 0, int point = 0);

  // "exp", "log" or "sqrt".
  const std::string& function() const noexcept { return function_; }
  // "DOMAIN", "SING" or "OVERFLOW".
  const std::string& kind() const noexcept { return kind_; }
  // math_domain (6201, DOMAIN), math_singularity (6202, SING) or
  // math_overflow (6203, OVERFLOW).
  int number() const noexcept { return number_; }
  // The number of the level being fitted (from 1), 0 outside a fit.
  int level() const noexcept { return level_; }
  // The point of the failing operation, numbered from 1 in the curve as
  // given; for the square root of a level's error sum, the first point whose
  // term made the sum NaN or negative. 0 when no point is known.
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

// A curve the general frame cannot fit, found before any fitting: a NaN or
// infinite value, a transmission above 1 + transmission_allowance, an amount
// not positive or not above the one before it, amounts and transmissions of
// different lengths, or fewer usable (unsaturated) points than the largest
// level has terms.
class EXPFIT_API CurveError : public std::invalid_argument {
 public:
  CurveError(std::string reason, std::optional<std::size_t> point);

  // What is wrong, in words, e.g. "transmission 1.5 is above 1".
  const std::string& reason() const noexcept { return reason_; }
  // The first bad point, numbered from 0; std::nullopt where the fault is
  // not one point's (lengths, too few usable points).
  std::optional<std::size_t> point() const noexcept { return point_; }

 private:
  std::string reason_;
  std::optional<std::size_t> point_;
};

// A transmission up to this much above 1 is taken as 1 plus rounding in the
// input (a value written with six decimals is off by up to 5E-7); above it
// the curve is refused.
inline constexpr double transmission_allowance = 1e-6;

enum class Frame { general, program };
// How the refinement of a level ended (Level::stop()).
//  - converged: at a stationary point of the error (the general frame: the
//    scaled gradient or the relative decrease below the thresholds of the
//    method; the program's frame: its error stopped falling);
//  - cap: the iteration cap stopped it while the error was still falling;
//  - stall: no step lowered the error any more, although the gradient was
//    not small (the general frame only).
enum class Stop { converged, cap, stall };
// Which start of the refinement gave a level (Level::start()); each level of
// the general frame refines every start it has and keeps the best:
//  - rule: single exponentials through points of the curve, the program's
//    rule on any number of points (the only start in the program's frame);
//  - single: the one exponential that fits the curve best, at every term;
//  - step: the previous level's k(g) as a step function (each term over the
//    g of its weight) at this level's samples;
//  - interpolated: the previous level's k(g) interpolated linearly there;
//  - caller: the start the caller gave (CurveOptions).
enum class Start { rule, single, step, interpolated, caller };
enum class QuadratureRule { gauss_legendre, split_gauss_legendre };
// What the tolerance is compared with: the level's error (Level::error) or
// the largest absolute difference between model and transmission at the
// amounts (Level::max_difference).
enum class Measure { error, max_difference };

// How a curve is fitted. Checked before any fit starts; a bad setting is a
// std::invalid_argument naming it.
struct EXPFIT_API Settings {
  Frame frame = Frame::general;
  // The term count of each level, in the order they are fitted; each 1 to
  // max_level_terms.
  std::vector<int> terms{1, 2, 4, 8, 16};
  // The quadrature of every level, unless quadratures is given.
  QuadratureRule rule = QuadratureRule::gauss_legendre;
  // The caller's own quadratures, one per level, each with as many samples
  // as the level has terms (make them with quadrature() to have them
  // checked early). Empty: `rule` makes them.
  std::vector<Quadrature> quadratures;
  // When given (positive), the levels are fitted in order until the first
  // whose `measure` is at most the tolerance; the later ones are not fitted.
  std::optional<double> tolerance;
  Measure measure = Measure::error;
  // How far above 1 a transmission may be and still be fitted (the general
  // frame): measured curves with noise may start above 1. Also the noise
  // allowed before a curve counts as rising (Fit::rising()). Finite, at
  // least 0.
  double transmission_allowance = expfit::transmission_allowance;

  // The program's frame: 60 points, levels of 1, 2, 4, 8 and 16 terms, its
  // six-decimal weights and absolute bounds. Its terms, rule and
  // quadratures are fixed; a tolerance and a measure may be set.
  static Settings program();
};

// What the caller knows of one curve beyond its points (the general frame;
// the program's frame refuses all of it). Exponents are in 1 / unit of the
// amounts and, in `start`, `lower` and `upper`, listed for all levels in one
// table, level 1 first (as Fit::exponents()), or empty.
struct EXPFIT_API CurveOptions {
  // A start of the refinement, tried beside the fitter's own: exponents
  // (finite, not negative), or a function k(g) taken at each level's
  // samples. At most one of the two.
  std::vector<double> start;
  std::function<double(double)> start_kg;
  // Bounds of each exponent (lower at least 0, upper above 0, lower <=
  // upper), within the frame's own bounds; the exponents also stay
  // ascending, so the bounds must leave room for that.
  std::vector<double> lower;
  std::vector<double> upper;
  // Weights of the points in the error (positive and finite, one per point,
  // e.g. t / sigma^2 of a measurement for a chi-square), normalised to mean 1
  // over the fitted points; empty: all 1. Not the quadrature's weights.
  std::vector<double> point_weights;

  bool empty() const noexcept {
    return start.empty() && !start_kg && lower.empty() && upper.empty() && point_weights.empty();
  }
};

// The levels that the settings fit, resolved once as every fit resolves
// them: each level's quadrature, its samples and weights (its term count is
// their size), level 1 first; in the program's frame its own nodes and
// six-decimal weights. Throws std::invalid_argument for bad settings, as a
// fit does, before any curve is seen.
EXPFIT_API std::vector<Quadrature> plan(const Settings& settings);

// One term level of a fit.
class EXPFIT_API Level {
 public:
  // A level from what it shows, for fits kept elsewhere (serialized, sent to
  // another process): its number (from 1), exponents, weights and samples (as
  // many as exponents, 1 to max_level_terms), error, largest difference,
  // iterations (1..100), whether it converged (a level that did not ran 100
  // iterations), and per term whether the amounts constrain it. The figure
  // follows from the error. Throws std::invalid_argument for a state that no
  // fit gives: other counts, a NaN, a negative error or difference.
  // The way it stopped, the start it came from and whether it ended worse
  // than the level before it are given as stop (nullopt: converged, or cap
  // where not converged), start and worse.
  Level(int number, std::vector<double> exponents, std::vector<double> weights, std::vector<double> samples,
        double error, double max_difference, int iterations, bool converged, std::vector<bool> constrained,
        std::optional<Stop> stop = std::nullopt, Start start = Start::rule, bool worse = false);

  // The level's place in the sequence, from 1.
  int number() const noexcept { return number_; }
  // Its term count.
  int terms() const noexcept { return static_cast<int>(exponents_.size()); }
  // The fitted absorption coefficients, ascending, in the unit of 1 / amount.
  std::span<const double> exponents() const noexcept { return exponents_; }
  // The weights of the terms (of the level's quadrature).
  std::span<const double> weights() const noexcept { return weights_; }
  // The quadrature's samples g, ascending in (0, 1): exponent j is k(g_j).
  std::span<const double> samples() const noexcept { return samples_; }
  // The fit error: the square root of the mean over the fitted points of
  // (model - measured)^2 / measured. In the program's frame it may be
  // +infinity (a zero transmission).
  double error() const noexcept { return error_; }
  // The largest |model - measured| at the fitted points.
  double max_difference() const noexcept { return max_difference_; }
  // The work the refinement did: in the program's frame its iterations
  // (1..100, each ten sweeps over the exponents); in the general frame the
  // steps of every start tried (each one model with its Jacobian), 0 where a
  // start was already exact.
  int iterations() const noexcept { return iterations_; }
  // True only where the refinement stopped at a stationary point of its
  // error (stop() == Stop::converged).
  bool converged() const noexcept { return converged_; }
  // How the refinement ended (see Stop).
  Stop stop() const noexcept { return stop_; }
  // The start the level came from (see Start).
  Start start() const noexcept { return start_; }
  // True where the level ended with an error above the level before it (by
  // more than 1e-13, the rounding of the sums) after every start, that
  // previous level's k(g) among them: its quadrature cannot reproduce the
  // previous model.
  bool worse() const noexcept { return worse_; }
  // Per term: false where its exponential stays near 1 or near 0 over the
  // whole curve (changes by less than 1E-6 between the smallest and the
  // largest amount), so that the amounts do not constrain its exponent.
  // An exponent of exactly 0 is never constrained.
  const std::vector<bool>& constrained() const noexcept { return constrained_; }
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
  int number_;
  std::vector<double> exponents_;
  std::vector<double> weights_;
  std::vector<double> samples_;
  double error_;
  double max_difference_;
  int iterations_;
  bool converged_;
  std::vector<bool> constrained_;
  Stop stop_;
  Start start_;
  bool worse_;
  std::int32_t figure_;
};

// The fit of one curve.
class EXPFIT_API Fit {
 public:
  // A fit from what it shows: its levels (numbered 1, 2, ... in order, with
  // the term counts of settings.terms; fewer only where a tolerance stopped
  // at the last of them), the settings it was fitted with, the 0-based
  // indices of the points left out (ascending; none in the program's frame)
  // and the level the tolerance chose. Throws std::invalid_argument for a
  // state that no fit gives.
  Fit(std::vector<Level> levels, Settings settings, std::vector<std::size_t> excluded = {},
      std::optional<int> chosen = std::nullopt, bool rising = false);

  // The levels fitted, in order, level 1 first.
  const std::vector<Level>& levels() const& noexcept { return levels_; }
  // Level m, from 1. Throws std::out_of_range for a level not fitted.
  const Level& level(int m) const&;
  // The exponents of all levels in one table, level 1 first.
  const std::vector<double>& exponents() const& noexcept { return exponents_; }
  // The level the tolerance chose: the first within it. std::nullopt without
  // a tolerance, or where no level met it (then every level was fitted).
  std::optional<int> chosen() const noexcept { return chosen_; }
  // The points left out of the fit as saturated (transmission 0 or below),
  // by 0-based index in the curve as given.
  const std::vector<std::size_t>& excluded() const& noexcept { return excluded_; }
  // True where the curve rises with the amount: a transmission above an
  // earlier one by more than Settings::transmission_allowance. Such a curve
  // is fitted (a sum of decaying exponentials cannot follow the rise), but
  // is not a band transmission as measured.
  bool rising() const noexcept { return rising_; }
  // The settings of the fit.
  const Settings& settings() const& noexcept { return settings_; }
  // The summary figures, level 1 first, as kabsmain prints them; no_figure
  // where a level has none (see Level::figure()).
  std::vector<std::int32_t> figures() const;

  // On a temporary Fit, as in `expfit::fit(u, t).level(2)`, the same by
  // value, so that nothing refers into the temporary after it is gone.
  std::vector<Level> levels() && noexcept { return std::move(levels_); }
  Level level(int m) &&;
  std::vector<double> exponents() && noexcept { return std::move(exponents_); }
  std::vector<std::size_t> excluded() && noexcept { return std::move(excluded_); }
  Settings settings() && noexcept { return std::move(settings_); }

 private:
  std::vector<Level> levels_;
  std::vector<double> exponents_;
  Settings settings_;
  std::vector<std::size_t> excluded_;
  std::optional<int> chosen_;
  bool rising_;
};

// Fits one curve: its amounts and the transmissions at them.
//
// General frame: any number of points, the amounts positive and strictly
// ascending (equal amounts are refused), in any unit: fitting (c*u, T)
// gives the exponents k/c, with the same bits where c is a power of two.
// A transmission of 0 or below is a saturated reading, left out and
// reported in Fit::excluded(); the errors are taken over the other points,
// of which there must be at least as many as the largest level has terms.
// Each level refines every start it has (Start: the rule, the previous
// level's k(g) as a step function and interpolated, the caller's) to a
// stationary point and keeps the one of lowest error, so it is never worse
// than any of its starts. Where even the previous level's k(g) ends worse
// than that level (by more than 1e-13, the rounding of the sums), because
// the level's quadrature cannot reproduce the previous model, the level
// says so (Level::worse()). Throws CurveError for a curve it cannot fit.
//
// Program's frame: exactly 60 points, taken as they stand, unchecked, and
// fitted as kabsmain fits them. Throws MathError where an elementary
// function fails, std::invalid_argument for another count of points.
//
// Both throw std::invalid_argument for bad settings.
EXPFIT_API Fit fit(std::span<const double> amount, std::span<const double> transmission,
                   const Settings& settings = {});
// The same with what the caller knows of the curve (CurveOptions): a start,
// bounds, point weights. Throws CurveError for options that do not fit the
// curve or the settings (sizes, values), std::invalid_argument for any
// option in the program's frame.
EXPFIT_API Fit fit(std::span<const double> amount, std::span<const double> transmission, const Settings& settings,
                   const CurveOptions& options);

// A curve of a batch: views of the caller's amounts and transmissions,
// which must outlive the call of fit_many.
struct Curve {
  std::span<const double> amount;
  std::span<const double> transmission;
  // The curve's options, or nullptr for none; must outlive the call too.
  const CurveOptions* options = nullptr;
};

// What a curve of a batch gave: its fit, its math error or the fault of its
// values.
using Outcome = std::variant<Fit, MathError, CurveError>;

// Progress of a batch: curves done, curves in all. Called on the calling
// thread, once per finished curve, in no particular order of curves. An
// exception from it stops the batch (curves not yet started are not fitted)
// and leaves fit_many.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// The most threads a batch starts per hardware thread: more only add memory
// and scheduling, so a larger count asked for is cut to this many.
inline constexpr unsigned threads_per_core = 4;

// Fits many curves with one settings object on `threads` threads (0: one
// per hardware thread) and returns their outcomes in input order. The
// settings are checked once, before any curve is fitted. It starts at most
// min(threads, curves, 4 x hardware threads) threads; when the system gives
// fewer, those that started fit the whole batch (with none, the calling
// thread does). One bad curve never stops the batch. The results are
// bit-identical to fitting one curve at a time, whatever the number of
// threads.
EXPFIT_API std::vector<Outcome> fit_many(std::span<const Curve> curves, const Settings& settings = {},
                                         unsigned threads = 0, const Progress& progress = {});

// The status of a curve in BatchResults: 0 fitted, a MathError's number
// (math_domain, math_singularity, math_overflow), or this for a curve
// refused before fitting (a CurveError).
inline constexpr std::int32_t curve_refused = 1;

// The error of a curve that failed in a batch.
using Failure = std::variant<MathError, CurveError>;

// Where the fit_many of BatchResults writes each curve's results: views of
// the caller's arrays, one row per curve, row-major. J is the sum of
// settings.terms (all levels' exponents, level 1 first, as
// Fit::exponents()), L the number of levels, N the points of a curve. A
// field left empty is not written.
struct BatchResults {
  std::span<double> exponents{};          // n x J; NaN for a failed curve or a level not fitted
  std::span<double> errors{};             // n x L; NaN likewise
  std::span<double> max_differences{};    // n x L; NaN likewise
  std::span<std::int32_t> iterations{};   // n x L; -1 likewise (0 is a level exact from its start)
  std::span<std::uint8_t> constrained{};  // n x J; 1 or 0 (0 likewise)
  std::span<std::uint8_t> converged{};    // n x L; 1 or 0 (0 likewise)
  std::span<std::int32_t> status{};       // n; 0, a MathError's number or curve_refused
  std::span<std::int32_t> figures{};      // n x L; Level::figure(), no_figure likewise
  std::span<std::int32_t> chosen{};       // n; Fit::chosen(), 0 for none and for a failed curve
  std::span<std::uint8_t> excluded{};     // n x N; 1 for a point of Fit::excluded(), else 0
  std::span<std::int32_t> level{};        // n; MathError::level(), 0 for another curve
  // n; the failing curve's bad point by index, from 0 (CurveError::point(),
  // MathError::point() - 1); -1 where no point is known and for a fitted curve.
  std::span<std::int64_t> point{};
  // Called with the index of each curve that failed and its error, on the
  // thread that fitted it, one call at a time; an exception from it stops
  // the batch as one from the progress does.
  std::function<void(std::size_t curve, const Failure& error)> failed{};
};

// Fits n curves that share one grid of N amounts: `transmissions` holds them
// row-major, n x N. Each curve's results go to row k of `out`, the same bits
// as expfit::fit of that curve; nothing per curve is allocated beyond its
// fit. Threads, progress and exceptions as the fit_many above. Throws
// std::invalid_argument, before any fitting, for bad settings, no amounts,
// transmissions not a whole number of rows, or a field of `out` neither
// empty nor of its size.
EXPFIT_API void fit_many(std::span<const double> amount, std::span<const double> transmissions,
                         const Settings& settings, const BatchResults& out, unsigned threads = 0,
                         const Progress& progress = {});

// The same for curves of their own amounts: curve k's results go to row k
// of `out`. The field `excluded` needs every curve of the same N points.
EXPFIT_API void fit_many(std::span<const Curve> curves, const Settings& settings, const BatchResults& out,
                         unsigned threads = 0, const Progress& progress = {});

}  // namespace expfit
