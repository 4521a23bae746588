#pragma once
// The parts of the extension module expfit._expfit. Each adds its classes
// and functions to the module; module.cpp calls them in turn. A new part is
// a source file with its own bind_ function, declared here and listed in
// python/CMakeLists.txt.

#include <pybind11/pybind11.h>

namespace expfit_python {

void bind_fits(pybind11::module_& m);
void bind_batch(pybind11::module_& m);
void bind_read(pybind11::module_& m);
void bind_band(pybind11::module_& m);
void bind_quadrature(pybind11::module_& m);

}  // namespace expfit_python
