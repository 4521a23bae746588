#pragma once
// Conversions between Python objects and the fitter's values: real arrays
// in, checked; arrays out, as read-only views or copies of their own.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>

#include "expfit/expfit.h"

namespace expfit_python {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// "(3, 60)": the shape of `a` as Python shows it.
std::string shape_of(const py::array& a);

// `obj` as a C-contiguous, aligned array of native doubles, a copy where it
// is not one already. `name` is the caller's argument, for the errors.
Doubles real_array(py::handle obj, const std::string& name);

// Refuses masked values: in a masked array, or in the masked rows or
// values of a list or tuple.
void refuse_masked(py::handle obj, const std::string& name);

// The 60 values of one curve.
std::array<double, expfit::point_count> curve(py::handle obj, const std::string& name);

// A read-only NumPy array over `n` doubles at `p`, not copied, keeping
// `owner`, the object holding them, alive.
py::array read_only_view(const double* p, std::size_t n, py::handle owner);

// The values of `a` in an array of their own that no one can write to.
py::array frozen(const py::array& a);

// `n` doubles at `p` in an array of their own, read-only for good.
py::array read_only_copy(const double* p, std::size_t n);

// `n` doubles at `p` in a new array that the caller owns and may write.
py::array owned_copy(const double* p, std::size_t n);

// The bounds argument, a pair (lower, upper) of which either may be None:
// its two items, or TypeError naming `form`, what each item is.
std::array<py::object, 2> bounds_pair(py::handle bounds, const char* form);

// The threads argument: None and 0 mean one per hardware thread (0 to the
// fitter); any integer type is taken, a negative count refused.
unsigned threads_arg(py::handle threads);


}  // namespace expfit_python
