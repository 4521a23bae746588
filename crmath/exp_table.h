#pragma once
// Powers 2^(j/512), j = 0..511, of the exponential's fast path.

namespace crmath {

// EXP2TAB[j] = {Th, Tl}: Th has at most 26 significant bits, so that its
// product with a 26-bit half of a split double is exact; Th + Tl is
// 2^(j/512) within 2^-80, |Tl| < 2^-26.
extern const double EXP2TAB[512][2];

}  // namespace crmath
