#pragma once
// The fit's settings from the keywords of fit() and fit_many(): terms,
// quadrature, tolerance, measure and frame, checked before any fit starts,
// each error naming the keyword.

#include <pybind11/pybind11.h>

#include <string>

#include "expfit/expfit.h"

namespace expfit_python {

namespace py = pybind11;

// The keywords of a fit as Python gives them.
struct SettingsArgs {
  py::object terms, quadrature, tolerance, measure, frame;
  // Absent (a null handle) or None: the library's default.
  py::object transmission_allowance = py::none();
};

// The settings of `args`, or TypeError or ValueError naming the keyword.
expfit::Settings settings_arg(const SettingsArgs& args);

// The frame's name, "general" or "program", and the measure's, "error" or
// "max", as the keywords take them.
std::string frame_name(expfit::Frame frame);
std::string measure_name(expfit::Measure measure);
expfit::Frame frame_arg(py::handle frame);
expfit::Measure measure_arg(py::handle measure);

// The expfit.Quadrature of `q`, and the expfit::Quadrature of one.
py::object quadrature_object(const expfit::Quadrature& q);

}  // namespace expfit_python
