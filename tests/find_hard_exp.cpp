// Search for arguments whose exponential is hard to round: the exact exp(x)
// lies very close to a midpoint between two adjacent doubles, so that only
// a very accurate evaluation rounds it right. Prints the closest ones of
// each argument range as rows of tests/exp_hard_cases.h.
//
//   find_hard_exp [SAMPLES_PER_RANGE [THREADS]]
//
// Random doubles of each range are screened at 128 bits; candidates closer
// to a midpoint than 2^-22 units in the last place are measured again at
// 400 bits. The argument 2^-53 and its neighbours, where exp(x) = 1 + x +
// x^2/2 + ... lies just off the midpoint 1 + 2^-53, are added by
// construction.

#include <mpfr.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Range {
  const char* name;
  double lo, hi;
  bool logUniform;  // magnitudes log-uniform in [lo, hi], either sign
};

const Range RANGES[] = {
    {"fit range", -746.0, 90.0, false},
    {"fit range, the bulk", -30.0, 0.0, false},
    {"subnormal results", -745.2, -708.3, false},
    {"near overflow", 700.0, 709.78, false},
    {"small arguments", 0x1p-40, 1.0, true},
};

struct Hit {
  double x;
  double y;     // the correctly rounded exp(x)
  double dist;  // distance of exp(x) to the nearest midpoint, in ulps of y
};

// exp(x) at PREC bits: the distance to the nearest midpoint of the double
// grid in units in the last place, and the correctly rounded double.
Hit measure(double x, mpfr_prec_t prec) {
  mpfr_t v, s;
  mpfr_init2(v, prec);
  mpfr_init2(s, prec);
  mpfr_set_d(v, x, MPFR_RNDN);
  mpfr_exp(v, v, MPFR_RNDN);
  // The double grid at v: 2^(e-53) for v = m*2^e, m in [0.5, 1); 2^-1074 below.
  long e = mpfr_get_exp(v);
  long q = std::max(e - 53, -1074L);
  mpfr_mul_2si(s, v, -q, MPFR_RNDN);  // v in ulps: exact
  mpfr_frac(s, s, MPFR_RNDN);
  mpfr_sub_d(s, s, 0.5, MPFR_RNDN);
  Hit h{x, mpfr_get_d(v, MPFR_RNDN), std::fabs(mpfr_get_d(s, MPFR_RNDN))};
  mpfr_clears(v, s, static_cast<mpfr_ptr>(nullptr));
  return h;
}

void print(const Hit& h) {
  std::printf("    {%a, %a},  // %.17g, 2^%.1f ulp from a midpoint\n", h.x, h.y, h.x,
              std::log2(h.dist));
}

}  // namespace

int main(int argc, char** argv) {
  const long samples = argc > 1 ? std::atol(argv[1]) : 10000000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  constexpr double SCREEN = 0x1p-22;
  constexpr std::size_t KEEP = 8;

  for (const Range& r : RANGES) {
    std::vector<Hit> hits;
    std::mutex mutex;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        std::mt19937_64 rng(0x5eed0000u + t * 7919u + static_cast<unsigned>(r.lo * 1000));
        std::uniform_real_distribution<double> uni(r.logUniform ? std::log2(r.lo) : r.lo,
                                                   r.logUniform ? std::log2(r.hi) : r.hi);
        for (long k = t; k < samples; k += threads) {
          double x = uni(rng);
          if (r.logUniform) x = ((rng() & 1) ? -1.0 : 1.0) * std::exp2(x);
          Hit h = measure(x, 128);
          if (h.dist >= SCREEN) continue;
          h = measure(x, 400);
          std::lock_guard lock(mutex);
          hits.push_back(h);
        }
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
      });
    }
    for (std::thread& t : pool) t.join();
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.dist < b.dist; });
    if (hits.size() > KEEP) hits.resize(KEEP);
    std::printf("    // %s: the closest of %ld random arguments\n", r.name, samples);
    for (const Hit& h : hits) print(h);
  }

  std::printf("    // around 2^-53 and -2^-54, where exp(x) = 1 + x + x^2/2 + ...\n");
  for (double c : {0x1p-53, -0x1p-54}) {
    double x = c;
    for (int k = 0; k < 3; ++k) x = std::nextafter(x, 0.0);
    for (int k = 0; k < 7; ++k, x = std::nextafter(x, 2.0 * c)) print(measure(x, 400));
  }
}
