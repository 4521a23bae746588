// A program outside the project that uses the installed fitter: it fits the
// transmission curve in the file given as argument (60 lines of absorber
// amount and transmission), prints every level's exponents and weights and
// the model at a few amounts, then fits a small batch on two threads. Before
// all that, a fit made in a namespace-scope initializer: the library must
// work before main and whatever order the linker gives the initializers of
// its objects and the program's.
//
//   consumer methane_trans.dat

#include <expfit/expfit.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// The 1-term figure of a curve of 20 points fitted during static
// initialization: a two-term gas, T(u) = (exp(-u) + exp(-10 u)) / 2.
const std::int32_t early_figure = [] {
  std::vector<double> u, t;
  for (int i = 1; i <= 20; ++i) {
    u.push_back(0.05 * i * i);
    t.push_back(0.5 * (std::exp(-u.back()) + std::exp(-10.0 * u.back())));
  }
  expfit::Settings settings;
  settings.terms = {1};
  return expfit::fit(u, t, settings).level(1).figure();
}();

void PrintFit(const expfit::Fit& fit) {
  for (const expfit::Level& level : fit.levels()) {
    // A level without a figure (an infinite error) shows as kabsmain shows it.
    const std::optional<std::int32_t> figure = level.figure_if_finite();
    std::printf("level %d: %d term%s, error %.7E, %d iterations, figure %s\n", level.number(),
                level.terms(), level.terms() == 1 ? "" : "s", level.error(), level.iterations(),
                figure ? std::to_string(*figure).c_str() : "*****");
    // The exponents in the 14 columns of the program's exponent listing.
    for (int j = 0; j < level.terms(); ++j)
      std::printf("  %14.7E  %.6f\n", level.exponents()[j], level.weights()[j]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer TRANSMISSION_FILE\n");
    return 2;
  }
  std::vector<double> amount(expfit::point_count), transmission(expfit::point_count);
  std::ifstream in(argv[1]);
  for (int i = 0; i < expfit::point_count; ++i) {
    if (!(in >> amount[i] >> transmission[i])) {
      std::fprintf(stderr, "consumer: %s: no pair %d\n", argv[1], i + 1);
      return 2;
    }
  }

  std::printf("expfit %s\n", std::string(expfit::version()).c_str());
  std::printf("before main: figure %d\n", static_cast<int>(early_figure));
  // The program's frame: the fit kabsmain makes.
  const expfit::Settings program = expfit::Settings::program();
  const expfit::Fit fit = expfit::fit(amount, transmission, program);
  PrintFit(fit);

  // The 8-term model against the measured curve.
  for (int i : {0, 29, 59})
    std::printf("T(%.6E) = %.8f, 8 terms give %.8f\n", amount[i], transmission[i],
                fit.level(4).transmission(amount[i]));

  // The general frame on the same curve in another unit of amount, with
  // 16 Gauss-Legendre terms alone.
  expfit::Settings general;
  general.terms = {16};
  std::vector<double> grams(amount);
  for (double& u : grams) u *= 16.04 / 6.02214076e23;
  const expfit::Fit g = expfit::fit(grams, transmission, general);
  std::printf("general frame: %d terms, converged %s, figure %d\n", g.level(1).terms(),
              g.level(1).converged() ? "yes" : "no", static_cast<int>(g.level(1).figure()));

  // A batch: the curve, the same band along paths ten times longer, and the
  // curve with a zero reading where the 1-term level takes its logarithm.
  std::vector<double> longer(amount), zero(transmission);
  for (double& u : longer) u *= 10.0;
  zero[29] = 0.0;
  const std::vector<expfit::Curve> batch{{amount, transmission}, {longer, transmission}, {amount, zero}};
  std::size_t reported = 0;
  const std::vector<expfit::Outcome> outcomes =
      expfit::fit_many(batch, program, 2, [&](std::size_t done, std::size_t) { reported = done; });
  std::printf("batch: %zu of %zu curves\n", reported, batch.size());
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    if (const auto* f = std::get_if<expfit::Fit>(&outcomes[k])) {
      const std::vector<std::int32_t> figures = f->figures();
      std::printf("curve %zu: figures %d %d %d %d %d\n", k + 1, figures[0], figures[1], figures[2],
                  figures[3], figures[4]);
    } else if (const auto* e = std::get_if<expfit::MathError>(&outcomes[k])) {
      std::printf("curve %zu: %s\n", k + 1, e->what());
    } else {
      std::printf("curve %zu: %s\n", k + 1, std::get<expfit::CurveError>(outcomes[k]).what());
    }
  }
  const bool same = std::get<expfit::Fit>(outcomes[0]).exponents() == fit.exponents();
  std::printf("curve 1 in the batch %s the single fit\n", same ? "equals" : "differs from");
  return 0;
}
