#pragma once
// The starting exponents of a level: the rule of both frames, and the
// previous level's k(g) at the next level's samples. Private to the fitter.

#include <span>

#include "engine.h"
#include "frame.h"

namespace expfit {

// 5^(1/NBEG) of the program's level m, the least ratio of neighbouring
// starting exponents.
extern const double FIVEROOT[NLEV + 1];

// 5^(1/n), the least ratio of neighbouring starting exponents of a level of
// n terms: FIVEROOT where n is a power of two up to 16, else from the
// correctly rounded exp and log.
double startSpread(int n);

// The point, numbered from 1 among the n points of a curve, from which term
// j (from 0, the weakest) of a level of `terms` terms takes its start: the
// point at the same fraction of the curve as start_middle + start_reach
// (terms - 1 - 2j) / terms of the program's 60, rounded half up, within 1
// and n. On 60 points and a level of a power of two up to 16 terms, where
// the division is exact, it is the program's STARTPT.
int startPoint(int n, int terms, int j);

// The rule's starting exponents k[0 .. terms-1] of a level on the points P:
// term j from the single exponential through its start point, -log(t)/u,
// pushed up to at least 5^(1/terms) times its lower neighbour. In the
// program's frame (`program`) the logarithm's math error leaves as a
// MathError naming `level` and the point, and a negative exponent (a
// transmission above 1) stands as the program has it; in the general frame,
// whose curves are checked before, it is 0.
void startExponents(const Points& P, int terms, int level, bool program, double* k);

// k(g) of the previous level (exponents kp at samples gp) interpolated
// linearly at the samples g of the next, and held at its end values beyond
// its first and last sample; never descending.
void interpolatedStart(std::span<const double> kp, std::span<const double> gp, std::span<const double> g,
                       double* k);

// k(g) of the previous level (exponents kp with weights wp) as a step
// function at the samples g of the next.
void stepStart(std::span<const double> kp, std::span<const double> wp, std::span<const double> g, double* k);

}  // namespace expfit
