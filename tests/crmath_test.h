#pragma once
// What the tests of the correctly rounded functions share.

#include <bit>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crmath.h"

namespace crmath_test {

using crmath::Isa;

inline bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

inline std::string Hex(double x) {
  char s[40];
  std::snprintf(s, sizeof s, "%a", x);
  return s;
}

inline std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2, Isa::avx2fma})
    if (crmath::supported(isa)) isas.push_back(isa);
  return isas;
}

inline const char* Name(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return "sse2";
    case Isa::avx2:
      return "avx2";
    case Isa::avx2fma:
      return "avx2fma";
    case Isa::scalar:
      break;
  }
  return "scalar";
}

// Argument k of a random comparison, drawn in turn from the ranges that
// matter: the fit's, where its arguments crowd, the subnormal results, near
// the overflow threshold, small magnitudes of either sign, any bit pattern.
inline double RandomArgument(std::mt19937_64& rng, long k) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  switch (k % 8) {
    case 0:
    case 1:
      return uniform(-750.0, 90.0);
    case 2:
    case 3:
      return uniform(-30.0, 0.0);
    case 4:
      return uniform(-746.5, -706.0);
    case 5:
      return uniform(705.0, 710.0);
    case 6:
      return ((rng() & 1) ? -1.0 : 1.0) * std::exp2(uniform(-60.0, 3.0));
    default:
      return std::bit_cast<double>(rng());
  }
}

// The sum of count(t, threads) over t < threads, each on a thread of its
// own: the mismatches of a comparison shared among up to `most` threads.
template <class Count>
long CountOnThreads(unsigned most, Count count) {
  const unsigned threads = std::max(1u, std::min(most, std::thread::hardware_concurrency()));
  std::vector<long> counts(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { counts[t] = count(t, threads); });
  for (std::thread& t : pool) t.join();
  long sum = 0;
  for (long c : counts) sum += c;
  return sum;
}

}  // namespace crmath_test
