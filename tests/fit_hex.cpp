// Reads a transmission table with the program's reader, fits it through the
// C++ API and prints what it read and found, every double in hexadecimal,
// for the Python tests to compare bit for bit:
//   amount A1 .. A60, transmission T1 .. T60, exponents K1 .. K31,
//   errors E1 .. E5, iterations, figures ("none" for a level without one),
//   and model1 .. model5 (each level's model at the 60 amounts), then the
//   library's nodes and weights of all levels (nodes G1 .. G31, weights
//   W1 .. W31);
// or "matherror FUNCTION KIND NUMBER LEVEL POINT", or "inputerror NUMBER LINE".
// In the program's frame, or with "general" in the library's default frame,
// which also prints "excluded I..." (0-based) or "curveerror POINT" ("none"
// for a fault that is no point's).
//   fit_hex FILE [general]

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "expfit/expfit.h"
#include "linesource.h"
#include "listread.h"

namespace {

void Row(const char* name, std::span<const double> values) {
  std::printf("%s", name);
  for (double v : values) std::printf(" %a", v);
  std::printf("\n");
}

template <typename T>
void IntRow(const char* name, const T& values) {
  std::printf("%s", name);
  for (auto v : values) std::printf(" %d", static_cast<int>(v));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool general = argc == 3 && std::string(argv[2]) == "general";
  if (argc != 2 && !general) {
    std::fprintf(stderr, "usage: fit_hex FILE [general]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  std::array<double, expfit::point_count> u{}, t{};
  try {
    auto src = std::make_unique<reader::FdLines>(fd);
    for (int i = 0; i < expfit::point_count; ++i) reader::read_pair(*src, u[i], t[i]);
  } catch (const reader::InputFault& e) {
    std::printf("inputerror %d %lld\n", e.number, e.line);
    return 0;
  }
  close(fd);
  Row("amount", u);
  Row("transmission", t);
  Row("nodes", expfit::nodes());
  Row("weights", expfit::weights());
  try {
    const expfit::Fit f = expfit::fit(u, t, general ? expfit::Settings{} : expfit::Settings::program());
    Row("exponents", f.exponents());
    std::vector<double> errors;
    std::vector<int> iterations;
    for (const expfit::Level& L : f.levels()) {
      errors.push_back(L.error());
      iterations.push_back(L.iterations());
    }
    if (general) IntRow("excluded", f.excluded());
    Row("errors", errors);
    IntRow("iterations", iterations);
    std::printf("figures");
    for (const expfit::Level& L : f.levels()) {
      if (const auto figure = L.figure_if_finite())
        std::printf(" %d", static_cast<int>(*figure));
      else
        std::printf(" none");
    }
    std::printf("\n");
    for (const expfit::Level& L : f.levels()) {
      std::array<double, expfit::point_count> model{};
      for (int i = 0; i < expfit::point_count; ++i) model[i] = L.transmission(u[i]);
      const std::string name = "model" + std::to_string(L.number());
      Row(name.c_str(), model);
    }
  } catch (const expfit::MathError& e) {
    std::printf("matherror %s %s %d %d %d\n", e.function().c_str(), e.kind().c_str(), e.number(), e.level(),
                e.point());
  } catch (const expfit::CurveError& e) {
    if (e.point())
      std::printf("curveerror %zu\n", *e.point());
    else
      std::printf("curveerror none\n");
  }
  return 0;
}
