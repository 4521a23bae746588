// expfit.Quadrature, the library's own type, and the functions that make
// one: gauss_legendre, split_gauss_legendre and quadrature, as in C++.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "bindings.h"
#include "convert.h"
#include "settings.h"

namespace expfit_python {

namespace {

// The caller's samples and weights, one-dimensional, checked by the library.
expfit::Quadrature checked(py::handle samples, py::handle weights) {
  // The two locals hold the arrays whose memory the library call below reads through raw pointers,
  // so they must stay alive until it returns. The result keeps its numbers in vectors of its own,
  // so nothing refers to the arrays afterwards.
  const Doubles g = real_array(samples, "samples");
  const Doubles w = real_array(weights, "weights");
  // The shape is tested before size() is used, because size() counts the elements over all
  // dimensions: an array of shape (2, 3) would otherwise pass as six samples.
  if (g.ndim() != 1) throw py::value_error("samples must be one-dimensional, got shape " + shape_of(g));
  if (w.ndim() != 1) throw py::value_error("weights must be one-dimensional, got shape " + shape_of(w));
  // Each pointer travels with its own length, and the two lengths are not compared here: 3 samples
  // with 2 weights reach the library as they are, and its check decides.
  return expfit::quadrature({g.data(), static_cast<std::size_t>(g.size())},
                            {w.data(), static_cast<std::size_t>(w.size())});
}

// The levels' quadratures that the settings resolve to, as a tuple; a
// setting the library refuses is a ValueError.
py::tuple planned(const expfit::Settings& s) {
  // Only std::invalid_argument is turned into a ValueError here, with its text kept; any other
  // exception passes on to pybind11's own translation.
  try {
    // The cast, which needs pybind11/stl.h, makes a Python list with one Quadrature object per
    // level, and py::tuple then copies it in the same order.
    return py::tuple(py::cast(expfit::plan(s)));
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // The sizes are compared first so that memcmp never reads past the shorter vector. Two empty
  // vectors are equal without calling it, since data() may then be null, which memcmp must not be
  // given even for zero bytes. Comparing bits makes 0.0 and -0.0 differ.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

// Objects come from checked, from plan or from the library's two grid functions, and no binding
// here alters one afterwards. The hash relies on that: an object changed while it is a dictionary
// key could no longer be found.
void bind_quadrature(py::module_& m) {
  py::class_<expfit::Quadrature> cls(m, "Quadrature", R"(Quadrature(samples, weights)
--

The g-quadrature of a level: for each term its cumulative probability g
(the sample) and its weight. Read as a k-distribution, a level's exponents
are the absorption coefficients k(g) at the samples.

Samples ascending inside (0, 1) and one positive weight for each, the
weights adding up to 1 within 1e-12, as two read-only arrays.
Quadrature(samples, weights) checks them (ValueError naming the first bad
entry, from 0), as quadrature(samples, weights) does; gauss_legendre(n) and
split_gauss_legendre(n) make the library's own. Give one to
fit(quadrature=...) for a one-level fit, or one per level. Quadratures
pickle, copy and compare equal when they hold the same bits.)");
  // Made whole by __new__, from checked values: an object that __new__
  // alone made without them (as a crafted pickle would) would be read as
  // garbage, so there is none.
  cls.def_static(
         "__new__", [](py::handle, py::handle samples, py::handle weights) { return checked(samples, weights); },
         py::arg("cls"), py::arg("samples"), py::arg("weights"))
      .def("__init__", [](py::handle, py::handle, py::handle) {}, py::arg("samples"), py::arg("weights"))
      .def_property_readonly(
          "samples",
          [](py::object self) {
            // The reference is to the value inside self, not to a copy, so the pointer is good
            // only as long as self lives. The getter therefore takes the Python object and hands
            // it on with the pointer.
            const auto& q = self.cast<const expfit::Quadrature&>();
            return read_only_view(q.samples.data(), q.samples.size(), self);
          },
          "The cumulative probabilities g of the terms, ascending (read-only).")
      .def_property_readonly(
          "weights",
          [](py::object self) {
            const auto& q = self.cast<const expfit::Quadrature&>();
            return read_only_view(q.weights.data(), q.weights.size(), self);
          },
          "The weights of the terms, adding up to 1 (read-only).")
      .def("__len__", [](const expfit::Quadrature& q) { return q.samples.size(); })
      .def("__repr__",
           [](const expfit::Quadrature& q) {
             return "<expfit.Quadrature of " + std::to_string(q.samples.size()) + " points>";
           })
      .def("__eq__",
           [](const expfit::Quadrature& a, py::handle b) -> py::object {
             // The argument is a bare handle so that any object gets this far. NotImplemented lets
             // Python try the other operand and then fall back to identity, so comparing with 3
             // gives False, not an error. It is borrowed because the returned object must hold a
             // reference of its own.
             if (!py::isinstance<expfit::Quadrature>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& q = b.cast<const expfit::Quadrature&>();
             return py::bool_(same_bits(a.samples, q.samples) && same_bits(a.weights, q.weights));
           })
      .def("__hash__", [](const expfit::Quadrature& q) {
        // The hash covers the same bytes that same_bits compares, so equal objects hash alike;
        // change one and the other must follow. Python salts the hash of bytes per process, so the
        // value must not be stored or compared between runs.
        auto bytes = [](const std::vector<double>& v) {
          return py::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
        };
        return py::hash(py::make_tuple(bytes(q.samples), bytes(q.weights)));
      });
  // Rebuilt through the constructor, which checks them again: a pickle may
  // come from anywhere.
  cls.def("__reduce__", [](py::object self) {
    // The state is the class and its two arguments, in the order __new__ takes them. The arrays
    // are copies, so the state does not depend on the memory of self.
    const auto& q = self.cast<const expfit::Quadrature&>();
    return py::make_tuple(py::type::of(self), py::make_tuple(owned_copy(q.samples.data(), q.samples.size()),
                                                             owned_copy(q.weights.data(), q.weights.size())));
  });

  m.def(
      "plan",
      [](py::object terms, py::object quadrature, py::object frame) {
        // The values go by position: terms, quadrature, tolerance, measure, frame. The two that
        // plan does not offer get the defaults of _levels, None and 'error', so both functions
        // resolve the same levels from equal arguments.
        return planned(settings_arg({terms, quadrature, py::none(), py::str("error"), frame}));
      },
      py::kw_only(), py::arg("terms") = py::none(), py::arg("quadrature") = "gauss-legendre",
      py::arg("frame") = "general",
      "plan(*, terms=None, quadrature='gauss-legendre', frame='general')\n--\n\n"
      "The levels that fit() with these settings fits, resolved once as every fit\n"
      "resolves them: a tuple of one Quadrature per level, level 1 first (its\n"
      "term count is its size); in frame='program' kabsmain's own nodes and\n"
      "weights. ValueError or TypeError for bad settings, naming them, as fit()\n"
      "raises before it looks at a curve.");
  m.def(
      "_levels",
      [](py::object terms, py::object quadrature, py::object tolerance, py::object measure, py::object frame) {
        // Both halves of the result come from this one settings value. The arguments are plain
        // objects, so a wrong type is met in settings_arg and not in pybind11's argument matching.
        const expfit::Settings s = settings_arg({terms, quadrature, tolerance, measure, frame});
        return py::make_tuple(py::tuple(py::cast(s.terms)), py::list(planned(s)));
      },
      py::kw_only(), py::arg("terms") = py::none(), py::arg("quadrature") = "gauss-legendre",
      py::arg("tolerance") = py::none(), py::arg("measure") = "error", py::arg("frame") = "general",
      "_levels(*, terms=None, quadrature='gauss-legendre', tolerance=None, measure='error', frame='general')\n--\n\n"
      "(terms, quadratures): the term count and the Quadrature of each level\n"
      "that fit() fits with these settings, checked as fit() checks them.");
  // The constructor calls the same function, so a change to the checks reaches this name, the
  // class and unpickling together.
  m.def("quadrature", &checked, py::arg("samples"), py::arg("weights"),
        "quadrature(samples, weights)\n--\n\n"
        "The caller's own quadrature, checked, a Quadrature: as many weights as\n"
        "samples (1 to 128), samples strictly ascending inside (0, 1), weights\n"
        "positive and finite, adding up to 1 within 1e-12. ValueError naming the\n"
        "first bad entry, from 0. The same as Quadrature(samples, weights).");
  // This and the next function are bound without a wrapper, so the range of n is left to the
  // library.
  m.def("gauss_legendre", &expfit::gauss_legendre, py::arg("n"),
        "gauss_legendre(n)\n--\n\n"
        "Gauss-Legendre on [0, 1] with n points (1 to 128), a Quadrature: each\n"
        "sample and weight the double nearest to the exact value, the same bits\n"
        "on every machine. The default quadrature of every level.");
  m.def("split_gauss_legendre", &expfit::split_gauss_legendre, py::arg("n"),
        "split_gauss_legendre(n)\n--\n\n"
        "The split grid of n points (n even, 2 to 128), a Quadrature: n/2\n"
        "Gauss-Legendre points on [0, 0.9] with weights adding up to 0.9 and n/2\n"
        "on [0.9, 1] adding up to 0.1. With n = 16 it is petitRADTRANS's grid;\n"
        "quadrature='split-gauss-legendre' (or 'petitradtrans') fits every\n"
        "level on it.");
}

}  // namespace expfit_python
