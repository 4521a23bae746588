#pragma once
// Python exceptions from the fitter's and the system's errors: the classes of
// expfit.errors, and OSError with the file's name.

#include <pybind11/pybind11.h>

#include <string>

#include "expfit/expfit.h"

namespace expfit_python {

namespace py = pybind11;

// The class `name` of expfit.errors.
py::object error_class(const char* name);

// A Python str from bytes of the file system's encoding, as os.fsdecode
// gives it: a path need not be UTF-8.
py::str fs_text(const std::string& s);

// Raises the OSError of errno `err` for `filename`.
[[noreturn]] void raise_os_error(int err, py::handle filename);

// The Python MathError of `e`, with `hint` (None when empty), and the
// CurveError of `e`.
py::object math_error_object(const expfit::MathError& e, const std::string& hint);
py::object curve_error_object(const expfit::CurveError& e);

// Raises a Python MathError for `e`, with `hint` (None when empty).
[[noreturn]] void raise_math_error(const expfit::MathError& e, const std::string& hint);

// Raises a Python CurveError for `e`.
[[noreturn]] void raise_curve_error(const expfit::CurveError& e);

}  // namespace expfit_python
