// Fits curves through the installed fitter and prints what it found.

#include <expfit/expfit.h>

#include <array>
#include <cmath>
#include <cstdio>

int main() {
  // Amounts log-spaced from 0.01 to 100.
  std::array<double, expfit::point_count> u{};
  std::array<double, expfit::point_count> t{};
  for (int i = 0; i < expfit::point_count; ++i) u[i] = 0.01 * std::pow(10.0, 4.0 * i / (expfit::point_count - 1));

  // One exponential: the 1-term level finds its exponent.
  for (int i = 0; i < expfit::point_count; ++i) t[i] = std::exp(-0.5 * u[i]);
  std::printf("KABS(1) = %.6f\n", expfit::fit(u, t).level(1).exponents()[0]);

  // Two equal-weight exponentials: the 2-term level finds both.
  for (int i = 0; i < expfit::point_count; ++i) t[i] = 0.5 * std::exp(-0.1 * u[i]) + 0.5 * std::exp(-2.0 * u[i]);
  const expfit::Level two = expfit::fit(u, t).level(2);
  std::printf("KABS(2..3) = %.6f %.6f\n", two.exponents()[0], two.exponents()[1]);

  // A zero transmission at the starting point of the 1-term level.
  t[29] = 0.0;
  try {
    expfit::fit(u, t);
    std::printf("TRANS(30) = 0: no error\n");
  } catch (const expfit::MathError& e) {
    std::printf("TRANS(30) = 0: %s %s %d\n", e.function().c_str(), e.kind().c_str(), e.number());
  }
  return 0;
}
