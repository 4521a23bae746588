// Batch and fit_many(): many curves fitted on threads, one row per curve.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "fits.h"
#include "pickling.h"
#include "hints.h"

namespace expfit_python {

namespace {

constexpr int point_count = expfit::point_count;
constexpr int level_count = expfit::level_count;
constexpr int total_terms = expfit::total_terms;

// What fit_many gives: one row per curve.
struct Batch {
  py::array exponents, errors, iterations, figures, ok, status, level, point, function, kind, message, hint;
  py::ssize_t size = 0;
};

constexpr std::size_t batch_arrays = 12;

// Its arrays in one order, for a Batch and a const Batch.
template <class B>
std::array<decltype(&std::declval<B&>().exponents), batch_arrays> arrays_of(B& b) {
  return {&b.exponents, &b.errors, &b.iterations, &b.figures, &b.ok,      &b.status,
          &b.level,     &b.point,  &b.function,   &b.kind,    &b.message, &b.hint};
}

// The arrays of a batch made read-only for good.
void freeze(Batch& b) {
  for (py::array* a : arrays_of(b)) *a = frozen(*a);
}

// "<expfit.Batch of 500 curves, 3 failed: 17, 203, 411>", the first few
// failed curves by index.
std::string batch_repr(const Batch& b) {
  constexpr std::size_t shown = 10;
  const auto ok = b.ok.unchecked<bool, 1>();
  std::vector<py::ssize_t> failed;
  for (py::ssize_t c = 0; c < b.size; ++c)
    if (!ok(c)) failed.push_back(c);
  std::string s = "<expfit.Batch of " + std::to_string(b.size) + (b.size == 1 ? " curve" : " curves");
  if (failed.empty()) return s + ", none failed>";
  s += ", " + std::to_string(failed.size()) + " failed: ";
  for (std::size_t k = 0; k < failed.size() && k < shown; ++k) s += (k > 0 ? ", " : "") + std::to_string(failed[k]);
  if (failed.size() > shown) s += ", ...";
  return s + ">";
}

Batch fit_many(py::handle amounts, py::handle transmissions, py::handle threads, py::object progress) {
  const Doubles U = real_array(amounts, "amounts");
  if (U.ndim() != 2 || U.shape(1) != point_count)
    throw py::value_error("amounts must have shape (n, 60), got " + shape_of(U));
  const Doubles T = real_array(transmissions, "transmissions");
  if (T.ndim() != 2 || T.shape(0) != U.shape(0) || T.shape(1) != point_count)
    throw py::value_error("transmissions must have the shape of amounts, " + shape_of(U) + ", got " + shape_of(T));
  const unsigned nthreads = threads_arg(threads);
  refuse_masked(amounts, "amounts");
  refuse_masked(transmissions, "transmissions");
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable or None");

  const py::ssize_t n = U.shape(0);
  std::vector<expfit::Curve> curves(static_cast<std::size_t>(n));
  for (py::ssize_t c = 0; c < n; ++c) {
    curves[c].amount = std::span<const double>(U.data(c, 0), point_count);
    curves[c].transmission = std::span<const double>(T.data(c, 0), point_count);
  }

  // Called on this thread between curves: the place to let a pending
  // KeyboardInterrupt, or an exception of the caller's callback, stop the
  // batch.
  const expfit::Progress report = [&progress](std::size_t done, std::size_t total) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none()) progress(done, total);
  };
  std::vector<expfit::Outcome> outcomes;
  {
    py::gil_scoped_release nogil;
    outcomes = expfit::fit_many(curves, expfit::Settings::program(), nthreads, report);
  }

  Batch b;
  b.size = n;
  py::array_t<double> exponents({n, static_cast<py::ssize_t>(total_terms)});
  py::array_t<double> errors({n, static_cast<py::ssize_t>(level_count)});
  py::array_t<double> iterations({n, static_cast<py::ssize_t>(level_count)});
  py::array_t<double> figures({n, static_cast<py::ssize_t>(level_count)});
  py::array_t<bool> ok(n);
  py::array_t<std::int32_t> status(n), level(n), point(n);
  py::list function, kind, message, hint;
  auto K = exponents.mutable_unchecked<2>();
  auto E = errors.mutable_unchecked<2>();
  auto I = iterations.mutable_unchecked<2>();
  auto F = figures.mutable_unchecked<2>();
  auto O = ok.mutable_unchecked<1>();
  auto S = status.mutable_unchecked<1>();
  auto L = level.mutable_unchecked<1>();
  auto P = point.mutable_unchecked<1>();
  for (py::ssize_t c = 0; c < n; ++c) {
    const expfit::Outcome& o = outcomes[static_cast<std::size_t>(c)];
    if (const auto* f = std::get_if<expfit::Fit>(&o)) {
      for (int j = 0; j < total_terms; ++j) K(c, j) = f->exponents()[j];
      for (int m = 0; m < level_count; ++m) {
        const expfit::Level& lv = f->levels()[m];
        E(c, m) = lv.error();
        I(c, m) = lv.iterations();
        F(c, m) = figure_value(lv);
      }
      O(c) = true;
      S(c) = L(c) = P(c) = 0;
      function.append("");
      kind.append("");
      message.append("");
      hint.append("");
    } else {
      const auto& e = std::get<expfit::MathError>(o);
      for (int j = 0; j < total_terms; ++j) K(c, j) = NAN;
      for (int m = 0; m < level_count; ++m) E(c, m) = I(c, m) = F(c, m) = NAN;
      O(c) = false;
      S(c) = e.number();
      L(c) = e.level();
      P(c) = e.point();
      function.append(e.function());
      kind.append(e.kind());
      message.append(e.what());
      hint.append(TABLECLUES().MATHHINT(e.function(), e.level(), e.point(),
                                        std::span<const double, point_count>(curves[c].amount.data(), point_count),
                                        std::span<const double, point_count>(curves[c].transmission.data(), point_count)));
    }
  }
  py::module_ np = py::module_::import("numpy");
  auto text = [&np](const py::list& l) { return py::array(np.attr("array")(l, py::arg("dtype") = "U")); };
  b.exponents = exponents;
  b.errors = errors;
  b.iterations = iterations;
  b.figures = figures;
  b.ok = ok;
  b.status = status;
  b.level = level;
  b.point = point;
  b.function = text(function);
  b.kind = text(kind);
  b.message = text(message);
  b.hint = text(hint);
  freeze(b);
  return b;
}

// A batch's state, for pickling and comparing, is its arrays.
py::tuple batch_state(const Batch& b) {
  py::tuple t(batch_arrays);
  std::size_t k = 0;
  for (const py::array* a : arrays_of(b)) t[k++] = *a;
  return t;
}

// What each array of a state must be, in the order of arrays_of(): its
// dtype kind and size ('f' 8, 'b' 1, 'i' 4, 'U' any) and its columns (0
// for one value a curve).
struct ArrayForm {
  char kind;
  int columns;
};
constexpr std::array<ArrayForm, batch_arrays> state_forms{{{'f', total_terms},
                                                           {'f', level_count},
                                                           {'f', level_count},
                                                           {'f', level_count},
                                                           {'b', 0},
                                                           {'i', 0},
                                                           {'i', 0},
                                                           {'i', 0},
                                                           {'U', 0},
                                                           {'U', 0},
                                                           {'U', 0},
                                                           {'U', 0}}};

// The state's arrays as fit_many makes them, or ValueError: a state that no
// batch gives (another dtype, shape or row count, a bool that is neither
// 0 nor 1) would be read as what it is not.
Batch batch_from_state(const py::tuple& t) {
  constexpr const char* form = "a Batch's state is the twelve arrays of a batch";
  if (t.size() != batch_arrays) throw py::value_error(form);
  Batch b;
  std::size_t k = 0;
  for (py::array* a : arrays_of(b)) {
    if (!py::isinstance<py::array>(t[k])) throw py::value_error(form);
    *a = t[k].cast<py::array>();
    const ArrayForm f = state_forms[k++];
    const py::dtype d = a->dtype();
    const py::ssize_t size = f.kind == 'b' ? 1 : f.kind == 'U' ? d.itemsize() : f.kind == 'i' ? 4 : 8;
    if (d.kind() != f.kind || d.itemsize() != size || d.attr("isnative").cast<bool>() == false ||
        a->ndim() != (f.columns == 0 ? 1 : 2) || (f.columns != 0 && a->shape(1) != f.columns) ||
        a->shape(0) != t[0].cast<py::array>().shape(0))
      throw py::value_error(form);
  }
  const py::array bytes = py::module_::import("numpy").attr("asarray")(b.ok).attr("view")("u1");
  if (bytes.size() > 0 && bytes.attr("max")().cast<int>() > 1) throw py::value_error(form);
  b.size = b.ok.shape(0);
  freeze(b);
  return b;
}

bool same_arrays(const Batch& a, const Batch& b) {
  const py::tuple x = batch_state(a), y = batch_state(b);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const py::array p = x[k], q = y[k];
    if (!p.dtype().equal(q.dtype()) || !p.attr("shape").equal(q.attr("shape")) ||
        !p.attr("tobytes")().equal(q.attr("tobytes")()))
      return false;
  }
  return true;
}

}  // namespace

void bind_batch(py::module_& m) {
  py::class_<Batch> cls(m, "Batch", R"(What fit_many gives, one row per curve, as read-only NumPy arrays.

Batches pickle and copy, and compare equal when their arrays hold the same
bits.

ok (n,) is True for a fitted curve and False for one that failed. exponents
(n, 31), errors, iterations and figures (n, 5) are floats, all NaN for a
curve that failed; a figure is NaN also where a level has none (an infinite
error, a figure beyond the 32-bit range). status (n,) is 0 for a fitted
curve and the math error's number (6201, 6202, 6203) for a failed one, with
its function ('exp', 'log', 'sqrt'), kind ('DOMAIN', 'SING', 'OVERFLOW'),
level, point, message and hint (as MathError.hint, '' when there is none);
they are '' and 0 for a fitted curve.)");
  cls.def_readonly("exponents", &Batch::exponents)
      .def_readonly("errors", &Batch::errors)
      .def_readonly("iterations", &Batch::iterations)
      .def_readonly("figures", &Batch::figures)
      .def_readonly("ok", &Batch::ok)
      .def_readonly("status", &Batch::status)
      .def_readonly("function", &Batch::function)
      .def_readonly("kind", &Batch::kind)
      .def_readonly("level", &Batch::level)
      .def_readonly("point", &Batch::point)
      .def_readonly("message", &Batch::message)
      .def_readonly("hint", &Batch::hint)
      .def("__len__", [](const Batch& b) { return b.size; })
      .def("__repr__", &batch_repr)
      .def("__eq__",
           [](const Batch& a, py::handle b) -> py::object {
             if (!py::isinstance<Batch>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(same_arrays(a, b.cast<const Batch&>()));
           })
      ;
  pickle_by_state(cls, &batch_state, &batch_from_state);

  m.def("fit_many", &fit_many, py::arg("amounts"), py::arg("transmissions"), py::arg("threads") = py::none(),
        py::arg("progress") = py::none(),
        R"(fit_many(amounts, transmissions, threads=None, progress=None)
--

Fits many curves on threads, without holding the GIL.

amounts, transmissions: arrays of shape (n, 60), one curve per row.
threads: threads to use; None or 0 for one per hardware thread; any integer
type (an int, numpy.int64, anything with __index__). At most
min(threads, n, 4 x hardware threads) are started; when the system
gives fewer, those that started fit the whole batch.
progress: None or a callable progress(done, total), called on the calling
thread after each curve; an exception from it stops the batch and is raised.
Returns a Batch. A curve whose fit fails has its math error in the Batch; it
never stops the others. The results are bit-identical to fit() curve by
curve, whatever the number of threads.)");
}

}  // namespace expfit_python
