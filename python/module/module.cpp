// The extension module expfit._expfit: the fitter's API over NumPy arrays, and
// the program's own list-directed reader of transmission tables.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_expfit, m) {
  m.doc() = "The fitter and reader of kabsmain; use the package expfit.";

  // pybind11 finds NumPy's C API on first use and keeps it in function-local
  // statics. The first use is made here, while the module is imported: made
  // later by two threads at once, one would wait for the static holding the
  // GIL while the other, initializing it, waits for the GIL.
  py::array_t<double>(0);
  py::array_t<std::int32_t>(0);
  py::array_t<bool>(0);
  py::array_t<std::int64_t>(0);

  // Each docstring starts with its own signature, "name(args)\n--\n\n",
  // which Python reads as the function's __text_signature__: help() and
  // inspect.signature() show the real arguments, not pybind11's C++ types.
  py::options options;
  options.disable_function_signatures();

  expfit_python::bind_quadrature(m);
  expfit_python::bind_fits(m);
  expfit_python::bind_batch(m);
  expfit_python::bind_read(m);
  expfit_python::bind_band(m);
}
