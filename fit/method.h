#pragma once
// The constants of the refinement, shared by the fitter and the plain
// transcription in the tests, so that both read the same numbers. Private
// to the fitter.

namespace expfit {

// The program's frame: absolute bounds, in the units of its amounts.

// Upper bound of the strongest exponent: with the program's amounts
// (1E-3 and up) a larger exponent leaves its term at most exp(-10).
inline constexpr double KMAX = 1e4;
// An exponent below this is set to 0: its term is 1 at any amount the
// program reads.
inline constexpr double zero_exponent = 1e-30;

// The refinement, in every frame.

// Share of the Gauss-Newton step taken: the step moves one exponent as if
// the others stood still, which overshoots where the terms overlap.
inline constexpr double step_damping = 0.3;
// The strongest exponent may grow to at most this many times the larger of
// its start and its lower neighbour, so that it cannot run away to where
// its term vanishes at every amount.
inline constexpr double last_term_growth = 20.0;
// The update's factors are scaled by exp(k*u1) so that they do not
// underflow; the scaling is undone by at most exp(85), far inside the
// double range (exp(709) overflows).
inline constexpr double scaling_limit = 85.0;
// A level ends once an iteration lowers its error by less than a tenth of
// a percent.
inline constexpr double stall_ratio = 0.999;
// Sweeps over the exponents in one iteration; the error is taken after
// each iteration.
inline constexpr int sweeps_per_iteration = 10;
// The stall test starts at this iteration: the first sweeps can raise the
// error while the exponents find their order.
inline constexpr int first_tested_iteration = 10;
// A level refined again from the previous level's model starts from
// exponents already in order: its stall test starts at the second
// iteration, the first that has one before it.
inline constexpr int restart_first_tested_iteration = 2;
// At most this many iterations per level: a level still falling then is
// reported as not converged.
inline constexpr int iteration_cap = 100;
// The starting point of term j of a level of n terms (from 0, the weakest
// first) is start_middle + start_reach (n - 1 - 2j) / n of the program's
// 60, never below 1: the terms' points spread over the curve around its
// middle, the weakest late (where only weak absorption is left) and the
// strongest early.
inline constexpr int start_middle = 30;
inline constexpr int start_reach = 32;
// Neighbouring starting exponents are at least 5^(1/terms) apart, so that
// a level's terms together span at least a factor of five.
inline constexpr double start_spread = 5.0;

// The general frame: bounds relative to the amounts of the curve, so that
// a change of unit changes the exponents and nothing else.

// Upper bound of the strongest exponent, times the smallest amount: its
// term is then below exp(-50), about 2E-22, at every amount, far below what
// a double transmission near 1 resolves (1.1E-16).
inline constexpr double strongest_at_least_amount = 50.0;
// An exponent whose product with the largest amount falls below this is
// set to 0: its term is 1 to the last bit at every amount.
inline constexpr double zero_at_largest_amount = 1e-30;
// Errors this close differ by the rounding of the model's sums alone: a
// level counts as worse than the one before only by more than this.
inline constexpr double rounding_error = 1e-13;
// A term constrains the fit only if its exponential changes by at least
// this much between the smallest and the largest amount; a change below a
// millionth is within the precision of measured transmissions.
inline constexpr double constrained_change = 1e-6;

}  // namespace expfit

// The general frame's joint refinement (least_squares.h): Levenberg-
// Marquardt on the logarithms of the exponents.

namespace expfit {

// The damping of the first step, relative to the diagonal of J^T J
// (Marquardt's scaling): close to Gauss-Newton, as the starts are usually
// near a minimum.
inline constexpr double initial_damping = 1e-3;
// The damping never falls below this, so that a Jacobian whose columns are
// equal (exponents that coincide) still gives a solvable system.
inline constexpr double smallest_damping = 1e-12;
// Damping beyond this gives steps of about 1e-16 of the scaled gradient
// step: below the rounding of the exponents, so no step can lower the
// error any more.
inline constexpr double largest_damping = 1e16;
// A column of J whose squared norm is below this share of the largest
// (a term near 1 or near 0 at every amount) is damped as if it had that
// norm, so that its step stays finite.
inline constexpr double diagonal_floor = 1e-16;
// No step moves a logarithm of an exponent by more than this (a factor of
// about 22,000): beyond it the linear model of the exponentials says
// nothing.
inline constexpr double longest_log_step = 10.0;
// An error at or below this is exact to the rounding of the model: the sum
// of terms near 1 is rounded to about 1.1e-16 at every point.
inline constexpr double exact_error = 1e-15;
// Stationary: the projected, scaled gradient is at most this, i.e. the
// residual is orthogonal to every free direction to within 1e-10 (a
// relative change of the error of order 1e-20 along any of them).
inline constexpr double gradient_tolerance = 1e-10;
// Stationary too: a step lowered the error^2 by at most this share of it,
// and the linear model predicted no more; the error is then settled to
// about 5e-9 of itself a step. (1e-10 took 1.7 times the steps on random
// band models for no error closer to SciPy's optimum on the tests against
// it.)
inline constexpr double decrease_tolerance = 1e-8;
// Where no step lowers the error, the point still counts as stationary if
// the scaled gradient is at most this: the rounding of the residuals at
// the error's own size leaves a gradient of this order.
inline constexpr double rounding_stationarity = 1e-6;
// At most this many steps (accepted and refused) per start of a level: a
// level that needs more is reported as stopped by the cap. A typical level
// converges in tens.
inline constexpr int joint_iteration_cap = 500;

}  // namespace expfit

namespace expfit {
// An exponent within this factor of the frame's floor (zero_at_largest_amount
// over the largest amount) came there by the exponential of its logarithm,
// which may round it a few units off: it is taken as the floor, hence 0.
inline constexpr double zero_floor_slack = 1.0 + 1e-9;
}  // namespace expfit

namespace expfit {
// Where a level has several starts, each is refined for this many steps
// first, and only the best of them on to the cap: most starts are sorted
// out in their first steps (15 gave the errors of 30 on the tests against
// SciPy, in seven eighths of the time), and the one kept is never worse than
// any.
inline constexpr int probe_iterations = 15;
}  // namespace expfit

namespace expfit {
// The refinement in increments that finishes a level the logarithms left
// unconverged may take this many times the cap: in the valleys where it is
// needed it gains a factor of ten or more in its first 500 steps, and a
// second 500 would make such a level slower than the program's frame.
inline constexpr int finishing_caps = 1;
}  // namespace expfit
