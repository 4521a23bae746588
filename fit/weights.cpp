#include "weights.h"

namespace expfit {

// The six-decimal roundings, except 0.062315 at 19 and 28 (the rounding
// gives 0.062314) so that the 16 weights of level 5 add up to 1.
const double WGT[NTERM + 1] = {
    0.0,
    // level 1
    1.0,
    // level 2
    0.5, 0.5,
    // level 3
    0.173927, 0.326073, 0.326073, 0.173927,
    // level 4
    0.050614, 0.111191, 0.156853, 0.181342, 0.181342, 0.156853, 0.111191, 0.050614,
    // level 5
    0.013576, 0.031127, 0.047579, 0.062315, 0.074798, 0.084578, 0.091302, 0.094725,
    0.094725, 0.091302, 0.084578, 0.074798, 0.062315, 0.047579, 0.031127, 0.013576,
};

}  // namespace expfit
