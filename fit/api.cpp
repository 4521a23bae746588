// The public API over the program's fitting routine: spans in, a Fit of all
// five levels out.

#include <cmath>
#include <stdexcept>
#include <string>

#include "crmath.h"
#include "expfit/expfit.h"
#include "expsum.h"
#include "figure.h"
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

  Fit f;
  for (int j = 1; j <= NTERM; ++j) f.exponents_[j - 1] = KABS[j];
  for (int m = 1; m <= NLEV; ++m) {
    Level& L = f.levels_[m - 1];
    const int NBEG = firstIndex(m);
    L.number_ = m;
    L.terms_ = NBEG;
    for (int j = NBEG; j <= 2 * NBEG - 1; ++j) L.exponents_[j - NBEG] = KABS[j];
    L.weights_ = weights(m);
    L.error_ = ERMS[m];
    L.iterations_ = ITERATIONS[m];
    // The program's figure: SUMSQ = ERMS * ERMS + 0.0 divided by 30.
    L.figure_ = IRMSOF(ERMS[m] * ERMS[m] + 0.0, 30);
  }
  return f;
}

}  // namespace expfit
