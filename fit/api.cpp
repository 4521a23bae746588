// The public API over the program's fitting routine: spans in, a Fit of all
// five levels out.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "crmath.h"
#include "expfit/expfit.h"
#include "expsum.h"
#include "figure.h"
#include "nodes.h"
#include "weights.h"

namespace expfit {

namespace {

// First index of level m in the 1-based tables of the method.
int firstIndex(int m) { return 1 << (m - 1); }

void checkLevel(int m) {
  if (m < 1 || m > level_count)
    throw std::out_of_range("expfit: level " + std::to_string(m) + " does not exist (levels are 1 to 5)");
}

}  // namespace

std::string_view version() noexcept { return EXPFIT_VERSION_STRING; }

std::span<const double, total_terms> weights() noexcept {
  return std::span<const double, total_terms>(WGT + 1, total_terms);
}

std::span<const double> weights(int level) {
  checkLevel(level);
  return std::span<const double>(WGT + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

Level::Level(int number, std::span<const double> exponents, double error, int iterations)
    : number_(number), error_(error), iterations_(iterations) {
  checkLevel(number);
  terms_ = firstIndex(number);
  if (exponents.size() != static_cast<std::size_t>(terms_))
    throw std::length_error("expfit: level " + std::to_string(number) + " has " + std::to_string(terms_) +
                            " exponents, got " + std::to_string(exponents.size()));
  std::copy(exponents.begin(), exponents.end(), exponents_.begin());
  weights_ = expfit::weights(number);
  // The program's figure: SUMSQ = ERMS * ERMS + 0.0 divided by 30.
  figure_ = IRMSOF(error * error + 0.0, 30);
}

Fit::Fit(const std::array<Level, level_count>& levels) : levels_(levels) {
  for (int m = 1; m <= level_count; ++m) {
    const Level& L = levels_[m - 1];
    if (L.number() != m)
      throw std::invalid_argument("expfit: a fit needs levels 1 to 5 in order, got level " +
                                  std::to_string(L.number()) + " at place " + std::to_string(m));
    std::copy(L.exponents().begin(), L.exponents().end(), exponents_.begin() + (firstIndex(m) - 1));
  }
}

std::span<const double, total_terms> nodes() noexcept {
  return std::span<const double, total_terms>(GLNODE + 1, total_terms);
}

std::span<const double> nodes(int level) {
  checkLevel(level);
  return std::span<const double>(GLNODE + firstIndex(level), static_cast<std::size_t>(firstIndex(level)));
}

double Level::transmission(double u) const noexcept {
  double T = 0.0;
  for (int l = 0; l < terms_; ++l) T = crmath::crExp(-(exponents_[l] * u)) * weights_[l] + T;
  return T;
}

const Level& Fit::level(int m) const& {
  checkLevel(m);
  return levels_[m - 1];
}

Level Fit::level(int m) && {
  checkLevel(m);
  return levels_[m - 1];
}

std::array<std::int32_t, level_count> Fit::figures() const noexcept {
  std::array<std::int32_t, level_count> f{};
  for (int m = 1; m <= level_count; ++m) f[m - 1] = levels_[m - 1].figure();
  return f;
}

Fit fit(std::span<const double, point_count> amount, std::span<const double, point_count> transmission) {
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
  for (int i = 1; i <= NPTS; ++i) {
    UAMT[i] = amount[i - 1];
    TRANS[i] = transmission[i - 1];
  }
  double KABS[NTERM + 1] = {};
  double ERMS[NLEV + 1] = {};
  int ITERATIONS[NLEV + 1] = {};
  EXPSUM(UAMT, TRANS, KABS, ERMS, &ITERATIONS);

  auto level = [&](int m) {
    const int NBEG = firstIndex(m);
    return Level(m, std::span<const double>(KABS + NBEG, static_cast<std::size_t>(NBEG)), ERMS[m], ITERATIONS[m]);
  };
  return Fit({level(1), level(2), level(3), level(4), level(5)});
}

}  // namespace expfit
