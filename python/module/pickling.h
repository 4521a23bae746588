#pragma once
// Pickling by state, for every protocol, and no object without a state.
//
// pybind11 makes an instance's memory on the first use when nothing built
// it: an object made by cls.__new__ alone, as protocols 0 and 1 and a
// crafted pickle make one, would be read as garbage. So the classes
// pickled here refuse __new__, and a pickle rebuilds an object through
// expfit._restore(cls, state), which calls cls._from_state(state): that
// checks the state (ValueError for one that no real object has) and builds
// the object whole.

#include <pybind11/pybind11.h>

namespace expfit_python {

namespace py = pybind11;

// tp_new of a class whose objects come only from the library.
extern "C" inline PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances directly", type->tp_name);
  return nullptr;
}

// Gives class `c` __getstate__, _from_state and __reduce_ex__: `state(const
// T&)` is a py::tuple, `from_state(const py::tuple&)` a T or ValueError.
template <class T, class State, class FromState>
void pickle_by_state(py::class_<T>& c, State state, FromState from_state) {
  c.def("__getstate__", [state](const T& value) { return state(value); },
        "__getstate__(self)\n--\n\nWhat the object holds, a tuple: what _from_state takes.");
  c.def_static(
      "_from_state", [from_state](const py::object& s) {
        if (!py::isinstance<py::tuple>(s)) throw py::value_error("a state is a tuple");
        return from_state(s.cast<py::tuple>());
      },
      py::arg("state"), "_from_state(state)\n--\n\nThe object of a state from __getstate__, checked.");
  c.def(
      "__reduce_ex__",
      [state](py::handle self, int) {
        return py::make_tuple(py::module_::import("expfit").attr("_restore"),
                              py::make_tuple(py::type::of(self), state(self.cast<const T&>())));
      },
      py::arg("protocol"));
  reinterpret_cast<PyTypeObject*>(c.ptr())->tp_new = refuse_new;
}

}  // namespace expfit_python
