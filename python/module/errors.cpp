// Raising the package's exceptions from C++.

#include "errors.h"

#include <cerrno>

namespace expfit_python {

// Builds the exceptions of expfit.errors by importing that module and calling its classes, then
// raises them by setting the Python error and throwing error_already_set, which carries it through
// the C++ frames to pybind11.
py::object error_class(const char* name) { return py::module_::import("expfit.errors").attr(name); }

py::str fs_text(const std::string& s) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (text == nullptr) throw py::error_already_set();
  // The decoder returned a new reference, which steal takes over without counting it again.
  return py::reinterpret_steal<py::str>(text);
}

void raise_os_error(int err, py::handle filename) {
  // The next call reads errno for the message and the subclass, FileNotFoundError for ENOENT, so
  // it is set right before.
  errno = err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  throw py::error_already_set();
}

py::object math_error_object(const expfit::MathError& e, const std::string& hint) {
  return error_class("MathError")(e.what(), e.function(), e.kind(), e.number(), e.level(), e.point(),
                                  hint.empty() ? py::object(py::none()) : py::object(py::str(hint)));
}

py::object curve_error_object(const expfit::CurveError& e) {
  const auto point = e.point();
  return error_class("CurveError")(e.what(), e.reason(),
                                   point ? py::object(py::int_(*point)) : py::object(py::none()));
}

void raise_math_error(const expfit::MathError& e, const std::string& hint) {
  const py::object exc = math_error_object(e, hint);
  PyErr_SetObject(exc.get_type().ptr(), exc.ptr());
  throw py::error_already_set();
}

void raise_curve_error(const expfit::CurveError& e) {
  const py::object exc = curve_error_object(e);
  PyErr_SetObject(exc.get_type().ptr(), exc.ptr());
  throw py::error_already_set();
}

}  // namespace expfit_python
