// Raising the package's exceptions from C++.

#include "errors.h"

#include <cerrno>

namespace expfit_python {

py::object error_class(const char* name) { return py::module_::import("expfit.errors").attr(name); }

// The decoding call returns a new reference or null. Null leaves a Python error pending, which
// error_already_set takes over; otherwise steal adopts the reference without raising its count.
py::str fs_text(const std::string& s) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

void raise_os_error(int err, py::handle filename) {
  // Python reads the error number from errno and picks the OSError subclass by it: ENOENT arrives
  // as FileNotFoundError.
  errno = err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  throw py::error_already_set();
}

void raise_math_error(const expfit::MathError& e, const std::string& hint) {
  py::object cls = error_class("MathError");
  py::object exc = cls(e.what(), e.function(), e.kind(), e.number(), e.level(), e.point(),
                       hint.empty() ? py::object(py::none()) : py::object(py::str(hint)));
  // The exception must be pending before error_already_set is built, as that captures it. Passing
  // the finished instance keeps the attributes its constructor was given.
  PyErr_SetObject(cls.ptr(), exc.ptr());
  throw py::error_already_set();
}

void raise_curve_error(const expfit::CurveError& e) {
  py::object cls = error_class("CurveError");
  const auto point = e.point();
  py::object exc = cls(e.what(), e.reason(), point ? py::object(py::int_(*point)) : py::object(py::none()));
  PyErr_SetObject(cls.ptr(), exc.ptr());
  throw py::error_already_set();
}

}  // namespace expfit_python
