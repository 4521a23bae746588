// Settings checked and resolved once into a plan.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "expfit/expfit.h"
#include "plan.h"
#include "text.h"

namespace expfit {

namespace {

const std::vector<int>& programTerms() {
  static const std::vector<int> terms{1, 2, 4, 8, 16};
  return terms;
}

}  // namespace

// Every refusal throws, so a plan may be partly filled when this fails; makePlan fills a local one
// that is then lost with the exception. With a null p the same rules are tested and nothing is
// stored, which is how Fit's constructor uses it.
void checkSettings(const Settings& s, Plan* p) {
  auto refuse = [](const std::string& why) { throw std::invalid_argument("expfit: settings: " + why); };
  // The comparison is negated so that NaN, for which every comparison is false, is refused as
  // well.
  if (s.tolerance && !(*s.tolerance > 0.0 && *s.tolerance < std::numeric_limits<double>::infinity()))
    refuse("tolerance must be positive and finite, got " + shown(*s.tolerance));
  if (!(s.transmission_allowance >= 0.0 && std::isfinite(s.transmission_allowance)))
    refuse("transmission_allowance must be finite and at least 0, got " + shown(s.transmission_allowance));
  if (s.frame == Frame::program) {
    if (s.terms != programTerms()) refuse("the program's frame has levels of 1, 2, 4, 8 and 16 terms");
    if (!s.quadratures.empty() || s.rule != QuadratureRule::gauss_legendre)
      refuse("the program's frame has its own weights: no rule or quadratures");
    if (p == nullptr) return;
    for (int m = 1; m <= level_count; ++m) {
      const auto g = nodes(m);
      const auto w = weights(m);
      p->levels.push_back(Quadrature{{g.begin(), g.end()}, {w.begin(), w.end()}});
    }
    p->largest_terms = max_terms;
    return;
  }
  if (s.terms.empty()) refuse("terms is empty");
  // The counts are bounded before any quadrature is built or the chain below reads the first of
  // them.
  for (std::size_t m = 0; m < s.terms.size(); ++m)
    if (s.terms[m] < 1 || s.terms[m] > max_level_terms)
      refuse("terms of " + levelName(m) + " must be 1 to " + std::to_string(max_level_terms) + ", got " +
             std::to_string(s.terms[m]));
  if (!s.quadratures.empty()) {
    if (s.quadratures.size() != s.terms.size())
      refuse(std::to_string(s.quadratures.size()) + " quadratures for " + std::to_string(s.terms.size()) +
             " levels");
    for (std::size_t m = 0; m < s.terms.size(); ++m) {
      const Quadrature& q = s.quadratures[m];
      if (q.samples.size() != static_cast<std::size_t>(s.terms[m]))
        refuse("the quadrature of " + levelName(m) + " has " + std::to_string(q.samples.size()) +
               " samples for " + std::to_string(s.terms[m]) + " terms");
      try {
        // Runs even without a plan, because quadrature() is what tests the samples and weights.
        // Its message knows only an index, so the handler throws it again with the level's name in
        // front.
        Quadrature checked = quadrature(q.samples, q.weights);
        if (p != nullptr) p->levels.push_back(std::move(checked));
      } catch (const std::invalid_argument& e) {
        refuse(levelName(m) + ": " + e.what());
      }
    }
  } else {
    for (std::size_t m = 0; m < s.terms.size(); ++m) {
      // Tested here and not left to split_gauss_legendre, so that the message names the level and
      // a check without a plan finds it too.
      if (s.rule == QuadratureRule::split_gauss_legendre && s.terms[m] % 2 != 0)
        refuse("the split grid needs an even number of terms, " + levelName(m) + " has " +
               std::to_string(s.terms[m]));
      if (p != nullptr)
        p->levels.push_back(s.rule == QuadratureRule::gauss_legendre ? gauss_legendre(s.terms[m])
                                                                     : split_gauss_legendre(s.terms[m]));
    }
  }
  if (p == nullptr) return;
  p->largest_terms = *std::max_element(s.terms.begin(), s.terms.end());
  // Doubles h while 2h still fits into the first level: 16 terms give a chain of 2, 4 and 8, 12
  // terms give 2 and 4, and fewer than 4 terms give none.
  for (int h = 2; 2 * h <= s.terms.front(); h *= 2) p->first_level_chain.push_back(gauss_legendre(h));
}

std::vector<Quadrature> plan(const Settings& settings) { return makePlan(settings).levels; }

// The settings are copied into the plan only after they have passed the checks, so a plan that is
// returned holds valid settings and one quadrature per level.
Plan makePlan(const Settings& s) {
  Plan p;
  checkSettings(s, &p);
  p.settings = s;
  return p;
}

}  // namespace expfit
