// The fit's settings from Python keywords, and the quadratures.

#include "settings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "bindings.h"
#include "convert.h"

namespace expfit_python {

namespace {

// The class name without its module, so a NumPy array shows as "ndarray" in a message.
std::string type_name(py::handle obj) { return py::str(obj.get_type().attr("__name__")); }

std::string repr_of(py::handle obj) { return py::repr(obj); }

// `obj` as a str, or TypeError naming the keyword.
std::string text_arg(py::handle obj, const char* name, const char* choices) {
  // Testing the type first lets a wrong type end in TypeError, while a str that names no known
  // choice is left to the caller's ValueError.
  if (!py::isinstance<py::str>(obj))
    throw py::type_error(std::string(name) + " must be " + choices + ", got " + type_name(obj));
  return obj.cast<std::string>();
}

// The level sizes of `terms`: a sequence of integers, each 1 to
// max_level_terms.
std::vector<int> terms_arg(py::handle terms) {
  const char* form = "terms must be a sequence of integers from 1 to 128";
  static_assert(expfit::max_level_terms == 128, "the message names the largest level");
  // A str passes PySequence_Check too, so it is turned away first; otherwise its characters would
  // be taken as the items.
  if (py::isinstance<py::str>(terms) || !PySequence_Check(terms.ptr()))
    throw py::type_error(std::string(form) + ", got " + type_name(terms));
  const auto items = py::reinterpret_borrow<py::sequence>(terms);
  if (items.size() == 0) throw py::value_error("terms must name at least one level, got " + repr_of(terms));
  std::vector<int> counts;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const py::object item = items[k];
    // bool is a subclass of int, and PyNumber_Index would take True as 1, so it is sent to the
    // TypeError below. Integer types with __index__, such as NumPy's, pass; a float such as 4.0
    // does not.
    PyObject* index = py::isinstance<py::bool_>(item) ? nullptr : PyNumber_Index(item.ptr());
    if (index == nullptr) {
      // Drops the exception PyNumber_Index left set, so that only the TypeError naming the index
      // reaches Python.
      PyErr_Clear();
      throw py::type_error(std::string(form) + ", got " + type_name(item) + " at index " + std::to_string(k));
    }
    int overflow = 0;
    // An integer beyond long long sets `overflow` to 1 or -1 instead of raising, so a huge value
    // ends in the same ValueError as 0 or 129.
    const long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
    // PyNumber_Index returned a new reference; releasing it before the range check keeps the throw
    // below from leaking it.
    Py_DECREF(index);
    if (overflow != 0 || n < 1 || n > expfit::max_level_terms)
      throw py::value_error(std::string(form) + ", got " + repr_of(item) + " at index " + std::to_string(k));
    counts.push_back(static_cast<int>(n));
  }
  return counts;
}

bool is_quadrature(py::handle obj) { return py::isinstance<expfit::Quadrature>(obj); }

// A (samples, weights) pair: a sequence of two one-dimensional real arrays.
bool is_pair(py::handle obj) {
  // Answers without raising, since quadrature_arg uses it to tell one pair from a sequence of
  // levels.
  if (py::isinstance<py::str>(obj) || is_quadrature(obj) || !PySequence_Check(obj.ptr())) return false;
  if (PySequence_Size(obj.ptr()) != 2) {
    PyErr_Clear();  // a sequence without a length
    return false;
  }
  for (py::handle item : py::reinterpret_borrow<py::sequence>(obj)) {
    // Two Quadrature objects in a sequence are two levels, not samples and weights.
    if (is_quadrature(item) || py::isinstance<py::str>(item)) return false;
    py::object a;
    try {
      a = py::module_::import("numpy").attr("asarray")(item);
    } catch (const py::error_already_set&) {
      return false;  // ragged: not an array
    }
    const std::string kind = py::str(a.attr("dtype").attr("kind"));
    // The dimension tells a pair from two levels given as pairs: in [(x1, w1), (x2, w2)] each item
    // becomes a two-dimensional array, so the outer list is no pair. The kinds are signed,
    // unsigned and floating; bool, complex and object arrays are refused.
    if (a.attr("ndim").cast<int>() != 1 || (kind != "i" && kind != "u" && kind != "f")) return false;
  }
  return true;
}

// How far the weights of a pair on [-1, 1] may add up away from 2: those of
// numpy.polynomial.legendre.leggauss are off by a few units of the last
// place.
constexpr double interval_sum_slack = 1e-12;

// A pair's quadrature: on [0, 1] as it stands, or, where its weights add up
// to 2, on [-1, 1] as numpy.polynomial.legendre.leggauss gives it, taken to
// [0, 1] by g = (x + 1) / 2 and weights halved. Checked by the library.
expfit::Quadrature pair_of(py::handle pair) {
  const auto items = py::reinterpret_borrow<py::sequence>(pair);
  const Doubles x = real_array(items[0], "quadrature's samples");
  const Doubles w = real_array(items[1], "quadrature's weights");
  // Copies, so that the rescaling below leaves the caller's arrays as they were.
  std::vector<double> g(x.data(), x.data() + x.size()), v(w.data(), w.data() + w.size());
  double sum = 0.0;
  for (double a : v) sum += a;
  // The sum alone decides the interval. The two-point rule with samples -0.57735 and 0.57735 and
  // weights 1 and 1 adds up to 2, and becomes samples 0.21132 and 0.78868 with weights 0.5 and
  // 0.5. Weights that add up to 1 are passed on unchanged.
  if (std::abs(sum - 2.0) <= 2.0 * interval_sum_slack) {
    for (double& a : g) a = (a + 1.0) / 2.0;
    for (double& a : v) a /= 2.0;
  }
  return expfit::quadrature(g, v);
}

// `q` must already have passed is_quadrature or is_pair, as pair_of takes items 0 and 1 without
// checking the length. A Quadrature is used as it is, with no rescaling.
expfit::Quadrature quadrature_of(py::handle q) {
  return is_quadrature(q) ? q.cast<expfit::Quadrature>() : pair_of(q);
}

// The quadrature keyword into `s`: a rule's name, one Quadrature or
// (samples, weights) pair, or one per level. Quadratures of the caller's own
// set the term counts, which `terms`, where given, must match.
void quadrature_arg(py::handle quadrature, py::handle terms, expfit::Settings& s) {
  // A named rule leaves `s.quadratures` empty and `terms` unread; settings_arg then applies the
  // term counts itself.
  if (py::isinstance<py::str>(quadrature)) {
    const std::string rule = quadrature.cast<std::string>();
    if (rule == "gauss-legendre")
      s.rule = expfit::QuadratureRule::gauss_legendre;
    else if (rule == "split-gauss-legendre" || rule == "petitradtrans")
      s.rule = expfit::QuadratureRule::split_gauss_legendre;
    else
      throw py::value_error("quadrature must be 'gauss-legendre', 'split-gauss-legendre' (or its other name "
                            "'petitradtrans'), a Quadrature or a sequence of them, got " + repr_of(quadrature));
    return;
  }
  std::vector<expfit::Quadrature> own;
  const char* forms = "quadrature must be a rule's name, a Quadrature, a (samples, weights) pair or a sequence of "
                      "them, got ";
  // Tested before the general sequence, because a pair is a sequence as well and its two arrays
  // would be refused as levels.
  if (is_quadrature(quadrature) || is_pair(quadrature)) {
    own.push_back(quadrature_of(quadrature));
  } else if (PySequence_Check(quadrature.ptr())) {
    for (py::handle q : py::reinterpret_borrow<py::sequence>(quadrature)) {
      if (!is_quadrature(q) && !is_pair(q)) throw py::type_error(forms + type_name(q) + " in the sequence");
      own.push_back(quadrature_of(q));
    }
    if (own.empty()) throw py::value_error("quadrature must give at least one level, got an empty sequence");
  } else {
    throw py::type_error(forms + type_name(quadrature));
  }
  std::vector<int> sizes;
  for (const auto& q : own) sizes.push_back(static_cast<int>(q.samples.size()));
  // Order counts: quadratures of 4 and 8 samples agree with terms=[4, 8] but not with [8, 4].
  // Malformed terms raise the error of terms_arg before any comparison.
  if (!terms.is_none() && terms_arg(terms) != sizes)
    throw py::value_error("terms " + repr_of(terms) + " differ from the sizes of the quadratures given, " +
                          std::string(py::repr(py::cast(sizes))) + "; leave terms out to take those");
  // Both are set together, so that `s.terms[k]` is the number of samples in `s.quadratures[k]`.
  s.terms = sizes;
  s.quadratures = std::move(own);
}

double tolerance_arg(py::handle tolerance) {
  // `__float__` lets in number types that are neither float nor int, such as NumPy's scalars; a
  // str has none and is refused.
  if (!py::isinstance<py::float_>(tolerance) && !py::isinstance<py::int_>(tolerance) &&
      !PyObject_HasAttrString(tolerance.ptr(), "__float__"))
    throw py::type_error("tolerance must be a positive number or None, got " + type_name(tolerance));
  // A bool passes the test above as an int, so it needs a refusal of its own.
  if (py::isinstance<py::bool_>(tolerance))
    throw py::type_error("tolerance must be a positive number or None, got bool");
  const double v = PyFloat_AsDouble(tolerance.ptr());
  // -1.0 is both a possible value and the sign of failure; only a set exception tells them apart.
  // An int too large for a double leaves here as Python's OverflowError.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(v > 0.0) || !std::isfinite(v))
    throw py::value_error("tolerance must be a positive number or None, got " + repr_of(tolerance));
  return v;
}

}  // namespace

std::string frame_name(expfit::Frame frame) { return frame == expfit::Frame::program ? "program" : "general"; }

// The inverse of measure_arg; the keyword "max" stands for max_difference.
std::string measure_name(expfit::Measure measure) {
  return measure == expfit::Measure::max_difference ? "max" : "error";
}

expfit::Frame frame_arg(py::handle frame) {
  const std::string f = text_arg(frame, "frame", "'general' or 'program'");
  if (f == "general") return expfit::Frame::general;
  if (f == "program") return expfit::Frame::program;
  throw py::value_error("frame must be 'general' or 'program', got " + repr_of(frame));
}

expfit::Measure measure_arg(py::handle measure) {
  const std::string m = text_arg(measure, "measure", "'error' or 'max'");
  if (m == "error") return expfit::Measure::error;
  if (m == "max") return expfit::Measure::max_difference;
  throw py::value_error("measure must be 'error' or 'max', got " + repr_of(measure));
}

// The frame is read first, as it decides whether terms and quadrature may be chosen at all.
// Tolerance, measure and allowance come after, because Settings::program() replaces the whole of
// `s` and would wipe out anything set earlier.
expfit::Settings settings_arg(const SettingsArgs& a) {
  expfit::Settings s;
  if (frame_arg(a.frame) == expfit::Frame::program) {
    // The program's levels and weights are its own: only what to stop at
    // may be chosen.
    const bool default_quadrature =
        py::isinstance<py::str>(a.quadrature) && a.quadrature.cast<std::string>() == "gauss-legendre";
    // Spelling out the program's own values is accepted: terms=[1, 2, 4, 8, 16] with
    // 'gauss-legendre' passes, while [1, 2, 4] or a Quadrature object raises.
    if ((!a.terms.is_none() && terms_arg(a.terms) != std::vector<int>{1, 2, 4, 8, 16}) || !default_quadrature)
      throw py::value_error("frame='program' fits kabsmain's levels of 1, 2, 4, 8 and 16 terms on its own "
                            "weights: leave terms and quadrature out");
    s = expfit::Settings::program();
  } else {
    quadrature_arg(a.quadrature, a.terms, s);
    // With quadratures of the caller's own, quadrature_arg has already checked `terms` and set the
    // counts from their sizes.
    if (s.quadratures.empty() && !a.terms.is_none()) s.terms = terms_arg(a.terms);
  }
  // None keeps the tolerance that the chosen frame's settings start with.
  if (!a.tolerance.is_none()) s.tolerance = tolerance_arg(a.tolerance);
  s.measure = measure_arg(a.measure);
  // The null test must come first: a null handle is not None, and would otherwise go on to the
  // cast.
  if (a.transmission_allowance && !a.transmission_allowance.is_none()) {
    if (s.frame == expfit::Frame::program)
      throw py::value_error("frame='program' takes its curve as it stands: leave transmission_allowance out");
    double v;
    try {
      v = a.transmission_allowance.cast<double>();
    } catch (const py::cast_error&) {
      throw py::type_error("transmission_allowance must be a number, got " + repr_of(a.transmission_allowance));
    }
    // Zero is allowed here, unlike for the tolerance; NaN fails the comparison and is refused.
    if (!(v >= 0.0 && std::isfinite(v)))
      throw py::value_error("transmission_allowance must be finite and at least 0, got " +
                            repr_of(a.transmission_allowance));
    s.transmission_allowance = v;
  }
  return s;
}

// py::cast copies an lvalue, so the Python object does not depend on the lifetime of `q`.
py::object quadrature_object(const expfit::Quadrature& q) { return py::cast(q); }

}  // namespace expfit_python
