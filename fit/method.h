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
