#pragma once
// Correctly rounded exponential, natural logarithm and real power: each
// result is the double nearest to the exact value (ties to even), subnormal
// results included, so it depends on nothing but the argument. Thread-safe;
// no state of their own.

namespace expfit {

// exp(x); exp(NaN) is NaN, exp(-inf) = +0, exp(+inf) = +inf, and results
// beyond the double range are +inf.
double crExp(double x);

// The same exponential through MPFR alone: the fast path's fallback for the
// arguments its rounding test leaves undecided.
double mpfrExp(double x);

// log(x) and x^y by MPFR, with the IEEE default results of C's log and pow
// for special arguments (log(0) = -inf, log(x < 0) = NaN, pow(-8, 1/3) = NaN).
double crLog(double x);
double crPow(double x, double y);

// Frees, when it goes out of scope, the caches that MPFR keeps per thread
// (the constant ln 2 of the exponential, its memory pool), so that a thread
// that fitted leaves nothing behind when it ends.
class MpfrCacheRelease {
 public:
  MpfrCacheRelease() = default;
  ~MpfrCacheRelease();
  MpfrCacheRelease(const MpfrCacheRelease&) = delete;
  MpfrCacheRelease& operator=(const MpfrCacheRelease&) = delete;
};

}  // namespace expfit
