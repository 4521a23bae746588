// Correctly rounded results by MPFR: the operation at 53 bits in the double
// exponent range, then mpfr_subnormalize, gives exactly the double nearest
// to the exact value, subnormal, zero and infinite results included.

#include <mpfr.h>

#include "crmath.h"

namespace expfit {
namespace {

// Sets MPFR's exponent range to that of doubles for one evaluation and puts
// the caller's range back afterwards. MPFR keeps the range per thread in a
// thread-safe build (Debian's libmpfr is one: mpfr_buildopt_tls_p() is
// true, which the tests check), so fits on several threads do not disturb
// one another.
class DoubleRange {
 public:
  DoubleRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(-1073);  // 2^-1074 = 0.5 * 2^-1073, MPFR's significands are in [0.5, 1)
    mpfr_set_emax(1024);
  }
  ~DoubleRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  DoubleRange(const DoubleRange&) = delete;
  DoubleRange& operator=(const DoubleRange&) = delete;

 private:
  mpfr_exp_t emin_;
  mpfr_exp_t emax_;
};

// The result that f leaves in a 53-bit y, rounded as a double result.
template <class F>
double rounded(F f) {
  DoubleRange range;
  MPFR_DECL_INIT(y, 53);
  int inexact = f(y);
  inexact = mpfr_subnormalize(y, inexact, MPFR_RNDN);
  return mpfr_get_d(y, MPFR_RNDN);
}

}  // namespace

double mpfrExp(double x) {
  return rounded([x](mpfr_t y) {
    mpfr_set_d(y, x, MPFR_RNDN);  // exact at 53 bits
    return mpfr_exp(y, y, MPFR_RNDN);
  });
}

double crLog(double x) {
  return rounded([x](mpfr_t y) {
    mpfr_set_d(y, x, MPFR_RNDN);
    return mpfr_log(y, y, MPFR_RNDN);
  });
}

double crPow(double x, double y) {
  return rounded([x, y](mpfr_t r) {
    MPFR_DECL_INIT(a, 53);
    MPFR_DECL_INIT(b, 53);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    return mpfr_pow(r, a, b, MPFR_RNDN);
  });
}

MpfrCacheRelease::~MpfrCacheRelease() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }

}  // namespace expfit
