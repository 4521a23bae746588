// Level, Fit, fit(), and the fixed weights and nodes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "errors.h"
#include "fits.h"
#include "pickling.h"
#include "hints.h"

namespace expfit_python {

namespace {

constexpr int level_count = expfit::level_count;
constexpr int total_terms = expfit::total_terms;

py::array figures(const expfit::Fit& f) {
  std::array<double, level_count> v{};
  for (int m = 0; m < level_count; ++m) v[m] = figure_value(f.levels()[m]);
  return read_only_copy(v.data(), level_count);
}

// The five figures as plain Python values, None where a level has none.
py::list figure_list(const expfit::Fit& f) {
  py::list l;
  for (const expfit::Level& level : f.levels()) l.append(py::cast(level.figure_if_finite()));
  return l;
}

py::object transmission_at(const expfit::Level& level, py::handle u) {
  const Doubles a = real_array(u, "u");
  if (a.ndim() == 0) return py::float_(level.transmission(*a.data()));
  py::array_t<double> t(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  const double* in = a.data();
  double* out = t.mutable_data();
  // In blocks without the GIL, with a look at the signals between them: a
  // long input takes seconds.
  constexpr py::ssize_t block = 1 << 16;
  for (py::ssize_t i = 0; i < a.size(); i += block) {
    const py::ssize_t end = std::min(a.size(), i + block);
    {
      py::gil_scoped_release nogil;
      for (py::ssize_t k = i; k < end; ++k) out[k] = level.transmission(in[k]);
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return t;
}

py::dict level_dict(const expfit::Level& level) {
  py::list exponents, weights;
  for (double k : level.exponents()) exponents.append(k);
  for (double w : level.weights()) weights.append(w);
  py::dict d;
  d["level"] = level.number();
  d["terms"] = level.terms();
  d["exponents"] = exponents;
  d["weights"] = weights;
  d["error"] = level.error();
  d["iterations"] = level.iterations();
  d["figure"] = py::cast(level.figure_if_finite());
  return d;
}

std::string level_repr(const expfit::Level& level) {
  char error[32];
  std::snprintf(error, sizeof error, "%.6g", level.error());
  return "<expfit.Level " + std::to_string(level.number()) + ": " + std::to_string(level.terms()) +
         (level.terms() == 1 ? " term" : " terms") + ", error " + error + ", " +
         std::to_string(level.iterations()) + " iterations>";
}

expfit::Fit fit(py::handle amount, py::handle transmission) {
  const auto u = curve(amount, "amount");
  const auto t = curve(transmission, "transmission");
  try {
    py::gil_scoped_release nogil;
    return expfit::fit(u, t, expfit::Settings::program());
  } catch (const expfit::MathError& e) {
    // The hint from the values alone: the arrays have no lines.
    raise_math_error(e, TABLECLUES().MATHHINT(e.function(), e.level(), e.point(), u, t));
  }
}

// What a Fit and a Level hold, for pickling and comparing. A level is
// (number, exponents, weights, samples, error, max_difference, iterations,
// converged, constrained); a fit is its five levels, fitted in the
// program's frame.
py::tuple level_state(const expfit::Level& level) {
  auto values = [](std::span<const double> v) {
    py::tuple t(v.size());
    for (std::size_t j = 0; j < v.size(); ++j) t[j] = v[j];
    return t;
  };
  py::tuple constrained(level.terms());
  for (std::size_t j = 0; j < level.constrained().size(); ++j) constrained[j] = py::bool_(level.constrained()[j]);
  return py::make_tuple(level.number(), values(level.exponents()), values(level.weights()), values(level.samples()),
                        level.error(), level.max_difference(), level.iterations(), level.converged(), constrained);
}

expfit::Level level_from_state(const py::tuple& t) {
  constexpr const char* form =
      "a Level's state is (number, exponents, weights, samples, error, max_difference, iterations, converged, "
      "constrained)";
  if (t.size() != 9) throw py::value_error(form);
  try {
    return expfit::Level(py::cast<int>(t[0]), py::cast<std::vector<double>>(t[1]), py::cast<std::vector<double>>(t[2]),
                         py::cast<std::vector<double>>(t[3]), py::cast<double>(t[4]), py::cast<double>(t[5]),
                         py::cast<int>(t[6]), py::cast<bool>(t[7]), py::cast<std::vector<bool>>(t[8]));
  } catch (const py::cast_error&) {
    throw py::value_error(form);
  } catch (const std::logic_error& e) {
    throw py::value_error(e.what());
  }
}

py::tuple fit_state(const expfit::Fit& f) {
  py::tuple t(f.levels().size());
  for (std::size_t m = 0; m < f.levels().size(); ++m) t[m] = level_state(f.levels()[m]);
  return t;
}

expfit::Fit fit_from_state(const py::tuple& t) {
  if (t.size() != level_count) throw py::value_error("a Fit's state is the states of its five levels");
  std::vector<expfit::Level> levels;
  for (int m = 0; m < level_count; ++m) {
    if (!py::isinstance<py::tuple>(t[m])) throw py::value_error("a Fit's state is the states of its five levels");
    levels.push_back(level_from_state(t[m].cast<py::tuple>()));
  }
  try {
    return expfit::Fit(std::move(levels), expfit::Settings::program());
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// Bit for bit, as the fits are: -0.0 differs from 0.0.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_level(const expfit::Level& a, const expfit::Level& b) {
  return a.number() == b.number() && a.iterations() == b.iterations() && same_bits(a.error(), b.error()) &&
         std::equal(a.exponents().begin(), a.exponents().end(), b.exponents().begin(), b.exponents().end(),
                    same_bits);
}

bool same_fit(const expfit::Fit& a, const expfit::Fit& b) {
  return std::equal(a.levels().begin(), a.levels().end(), b.levels().begin(), same_level);
}

// Equality of two objects of class T, by `same`; NotImplemented for another class.
template <class T, class Same>
auto equal_by(Same same) {
  return [same](const T& a, py::handle b) -> py::object {
    if (!py::isinstance<T>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(same(a, b.cast<const T&>()));
  };
}

void bind_level(py::module_& m) {
  py::class_<expfit::Level> cls(m, "Level", R"(One term level of a fit: 1, 2, 4, 8 or 16 terms.

The model is T(u) = sum of weights[j] * exp(-exponents[j] * u).)");
  cls.def_property_readonly("number", &expfit::Level::number, "The level, 1 to 5.")
      .def_property_readonly("terms", &expfit::Level::terms, "Terms of the level: 1, 2, 4, 8 or 16.")
      .def_property_readonly(
          "exponents",
          [](py::object self) {
            const auto& level = self.cast<const expfit::Level&>();
            return read_only_view(level.exponents().data(), level.exponents().size(), self);
          },
          "The fitted absorption coefficients, ascending (read-only array).")
      .def_property_readonly(
          "weights",
          [](py::object self) {
            const auto& level = self.cast<const expfit::Level&>();
            return read_only_view(level.weights().data(), level.weights().size(), self);
          },
          "The fixed Gauss-Legendre weights of the terms on [0, 1] (read-only array).")
      .def_property_readonly("error", &expfit::Level::error,
                             "The fit error: the square root of the mean over the 60 points of\n"
                             "(model - measured)**2 / measured; inf after a zero transmission.")
      .def_property_readonly("iterations", &expfit::Level::iterations, "Refinement iterations run, 10 to 100.")
      .def_property_readonly("figure", &expfit::Level::figure_if_finite,
                             "The summary figure: error / sqrt(30) in units of 1E-4, rounded, an int;\n"
                             "None for an infinite error and a figure beyond the 32-bit range\n"
                             "(kabsmain prints *****).")
      .def("transmission", &transmission_at, py::arg("u"),
           "transmission(self, u)\n--\n\n"
           "The model transmission at absorber amount u: a float for a number, an\n"
           "array of u's shape for an array.")
      .def("__repr__", &level_repr)
      .def("__eq__", equal_by<expfit::Level>(same_level))
      .def("__hash__", [](const expfit::Level& level) { return py::hash(level_state(level)); })
      ;
  pickle_by_state(cls, &level_state, &level_from_state);
}

void bind_fit(py::module_& m) {
  py::class_<expfit::Fit> cls(m, "Fit",
                          "The fit of one curve at all five term levels.\n\n"
                          "Fits and levels pickle and copy, and compare equal when they hold the\n"
                          "same bits.");
  cls.def_property_readonly(
          "levels",
          [](py::object self) {
            const auto& f = self.cast<const expfit::Fit&>();
            py::tuple t(level_count);
            for (int k = 0; k < level_count; ++k)
              t[k] = py::cast(&f.levels()[k], py::return_value_policy::reference_internal, self);
            return t;
          },
          "The levels, a tuple, level 1 first: fit.levels[0] is fit.level(1).")
      .def_property_readonly(
          "exponents",
          [](py::object self) {
            const auto& f = self.cast<const expfit::Fit&>();
            return read_only_view(f.exponents().data(), total_terms, self);
          },
          "The 31 exponents of all levels in one array, ordered as weights().")
      .def_property_readonly("figures", &figures,
                             "The five summary figures, as kabsmain prints them, in a read-only array\n"
                             "of floats: NaN where a level has no figure (see Level.figure).")
      .def(
          "to_dict",
          [](const expfit::Fit& f) {
            py::list levels;
            for (const expfit::Level& level : f.levels()) levels.append(level_dict(level));
            py::dict d;
            d["figures"] = figure_list(f);
            d["levels"] = levels;
            return d;
          },
          "to_dict(self)\n--\n\n"
          "The fit as plain Python values: {'figures': [...], 'levels': [{'level',\n"
          "'terms', 'exponents', 'weights', 'error', 'iterations', 'figure'}, ...]};\n"
          "a figure without a value is None.")
      .def("__repr__",
           [](const expfit::Fit& f) { return "<expfit.Fit figures " + std::string(py::str(figure_list(f))) + ">"; })
      .def(
          "level", [](const expfit::Fit& f, int m) { return f.level(m); }, py::arg("m"),
          "level(self, m)\n--\n\n"
          "Level m, numbered from 1 as in C++: fit.level(1) is the 1-term level.\n"
          "IndexError for a level the fit does not have.")
      .def("__eq__", equal_by<expfit::Fit>(same_fit))
      .def("__hash__", [](const expfit::Fit& f) { return py::hash(fit_state(f)); })
      ;
  pickle_by_state(cls, &fit_state, &fit_from_state);
}

}  // namespace

double figure_value(const expfit::Level& level) {
  const auto figure = level.figure_if_finite();
  return figure ? static_cast<double>(*figure) : NAN;
}

void bind_fits(py::module_& m) {
  bind_level(m);
  bind_fit(m);

  m.def("fit", &fit, py::arg("amount"), py::arg("transmission"),
        R"(fit(amount, transmission)
--

Fits one curve at all five levels.

amount: the 60 absorber amounts, ascending, the smallest first.
transmission: their 60 transmissions, in (0, 1].
The values are taken as they stand, unchecked. Raises MathError where an
elementary function fails, with a hint where the values tell the cause (a
transmission of zero or below at the failing point, amounts out of order),
TypeError or ValueError for arguments that are not
60 real numbers each.)");

  m.def(
      "weights",
      [](std::optional<int> level) {
        if (!level) return read_only_copy(expfit::weights().data(), total_terms);
        const auto w = expfit::weights(*level);
        return read_only_copy(w.data(), w.size());
      },
      py::arg("level") = py::none(),
      "weights(level=None)\n--\n\n"
      "The program's fixed weights: all 31 of the five levels in one array, or\n"
      "those of level 1 to 5 alone.");

  m.def(
      "nodes",
      [](std::optional<int> level) {
        if (!level) return read_only_copy(expfit::nodes().data(), total_terms);
        const auto g = expfit::nodes(*level);
        return read_only_copy(g.data(), g.size());
      },
      py::arg("level") = py::none(),
      "nodes(level=None)\n--\n\n"
      "The Gauss-Legendre nodes on [0, 1] that the weights belong to, ordered\n"
      "as weights(): all 31 in one array, or those of level 1 to 5 alone. Read\n"
      "as a k-distribution, a level's exponents are k(g) at these g.");

  m.def("version", [] { return std::string(expfit::version()); }, "version()\n--\n\nThe version of the fitter library.");
}

}  // namespace expfit_python
