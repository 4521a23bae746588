// Arrays in and out of the extension module.

#include "convert.h"

#include <algorithm>
#include <climits>

namespace expfit_python {

std::string shape_of(const py::array& a) { return py::str(a.attr("shape")); }

// Only integers and reals are taken: NumPy would turn booleans into 0 and 1
// and drop the imaginary part of a complex number without a word. A view
// into a byte buffer or another byte order is copied.
Doubles real_array(py::handle obj, const std::string& name) {
  py::array a;
  try {
    a = py::module_::import("numpy").attr("asarray")(obj);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(name + " must be a rectangular array of real numbers: " +
                          std::string(py::str(e.value())));
  }
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    const std::string got = a.ndim() == 0 && !py::isinstance<py::array>(obj)
                                ? std::string(py::str(obj.get_type().attr("__name__")))
                                : "an array of dtype " + std::string(py::str(a.dtype()));
    throw py::type_error(name + " must be real numbers, got " + got);
  }
  return py::cast<Doubles>(py::module_::import("numpy").attr("require")(a, "float64", py::make_tuple("C", "A")));
}

// NumPy turns a masked array into its values, masked ones included: a fit of
// them would pass for a fit of the curve. A list of masked rows loses its
// masks the same way, so the items of a list or tuple are looked at too,
// to the depth of a batch (rows of values).
void refuse_masked(py::handle obj, const std::string& name) {
  py::module_ ma = py::module_::import("numpy.ma");
  const py::object masked_array = ma.attr("MaskedArray");
  const py::object is_masked = ma.attr("is_masked");
  auto has_masked = [&](py::handle item, int depth, auto& self) -> bool {
    if (py::isinstance(item, masked_array)) return py::cast<bool>(is_masked(item));
    if (depth == 0 || !(py::isinstance<py::list>(item) || py::isinstance<py::tuple>(item))) return false;
    for (py::handle x : item)
      if (self(x, depth - 1, self)) return true;
    return false;
  };
  constexpr int batch_depth = 2;
  if (has_masked(obj, batch_depth, has_masked))
    throw py::value_error(name + " has masked values: the fit needs every point of a curve");
}

std::array<double, expfit::point_count> curve(py::handle obj, const std::string& name) {
  constexpr int n = expfit::point_count;
  refuse_masked(obj, name);
  const Doubles a = real_array(obj, name);
  if (a.ndim() != 1 || a.shape(0) != n) throw py::value_error(name + " must have shape (60,), got " + shape_of(a));
  std::array<double, n> v{};
  for (int i = 0; i < n; ++i) v[i] = a.data()[i];
  return v;
}

py::array read_only_view(const double* p, std::size_t n, py::handle owner) {
  py::array_t<double> a({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(double))}, p, owner);
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// An array owning its memory can be made writeable again; one over
// immutable bytes cannot.
py::array frozen(const py::array& a) {
  return py::module_::import("numpy").attr("frombuffer")(a.attr("tobytes")(), a.dtype()).attr("reshape")(
      a.attr("shape"));
}

// Straight into immutable bytes, as frozen() makes them.
py::array read_only_copy(const double* p, std::size_t n) {
  const py::bytes bytes(reinterpret_cast<const char*>(p), n * sizeof(double));
  return py::module_::import("numpy").attr("frombuffer")(bytes, py::dtype::of<double>());
}

py::array owned_copy(const double* p, std::size_t n) {
  py::array_t<double> a(static_cast<py::ssize_t>(n));
  std::copy(p, p + n, a.mutable_data());
  return a;
}

unsigned threads_arg(py::handle threads) {
  if (threads.is_none()) return 0;
  const std::string type = py::str(threads.get_type().attr("__name__"));
  // A bool has __index__ but is no count.
  PyObject* index = py::isinstance<py::bool_>(threads) ? nullptr : PyNumber_Index(threads.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error("threads must be an integer or None, got " + type);
  }
  const auto n = py::reinterpret_steal<py::int_>(index);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < 0))
    throw py::value_error("threads must be 0 or more (0 or None: one per hardware thread), got " +
                          std::string(py::str(static_cast<py::handle>(n))));
  // More threads than curves are never started.
  return overflow > 0 || v > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
}

std::array<py::object, 2> bounds_pair(py::handle bounds, const char* form) {
  if (!(py::isinstance<py::list>(bounds) || py::isinstance<py::tuple>(bounds)) || py::len(bounds) != 2)
    throw py::type_error(std::string("bounds must be a pair (lower, upper) of ") + form + ", got " +
                         std::string(py::repr(bounds)));
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(bounds);
  return {pair[0], pair[1]};
}

}  // namespace expfit_python
