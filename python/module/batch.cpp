// Batch and fit_many(): many curves fitted on threads, one row per curve.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "errors.h"
#include "fits.h"
#include "hints.h"
#include "pickling.h"
#include "settings.h"

namespace expfit_python {

namespace {

// Fits a table of curves through the library's threaded batch and hands the results to Python, as
// a Batch of read-only arrays or written into the caller's own arrays. Both ways turn the
// arguments into Settings and Curves, then give fit_rows a Rows of raw pointers to fill; the
// failures it returns become texts or exceptions. Those pointers own nothing, so the arrays behind
// them must live until fit_rows returns. Pickling and comparing go through batch_state, which
// keeps the order of arrays_of. The fit runs without the GIL, and the progress report takes it
// back while it runs.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// What fit_many gives: one row per curve.
struct Batch {
  // The term counts tell which columns of exponents and constrained belong to which level.
  py::tuple terms;
  // An array added here also needs its place in arrays_of and state_forms and a higher
  // batch_arrays; otherwise pickling and comparing pass it over.
  py::array exponents, constrained, errors, max_differences, iterations, figures, converged, chosen, excluded, ok,
      status, level, point, function, kind, message, hint;
};

constexpr std::size_t batch_arrays = 17;

// Its arrays in one order, for a Batch and a const Batch.
template <class B>
std::array<decltype(&std::declval<B&>().exponents), batch_arrays> arrays_of(B& b) {
  // The order is part of the pickled state, and state_forms follows it place by place. A state
  // pickled under one order cannot be read under another.
  return {&b.exponents, &b.constrained, &b.errors, &b.max_differences, &b.iterations, &b.figures,
          &b.converged, &b.chosen,      &b.excluded, &b.ok,            &b.status,     &b.level,
          &b.point,     &b.function,    &b.kind,     &b.message,       &b.hint};
}

// The arrays of a batch made read-only for good.
void freeze(Batch& b) {
  // For arrays that come from outside in a state; fit_many makes its numeric arrays read-only
  // through sealed() instead.
  for (py::array* a : arrays_of(b)) *a = frozen(*a);
}

// ok has one entry per curve, so its length is that of the batch.
py::ssize_t size_of(const Batch& b) { return b.ok.shape(0); }

// "<expfit.Batch of 500 curves, 3 failed: 17, 203, 411>", the first few
// failed curves by index; the look stops there, whatever the batch's size.
std::string batch_repr(const Batch& b) {
  // Limits the indices listed, not the count: with 12 failures the text says 12 failed, lists ten
  // and ends in an ellipsis.
  constexpr std::size_t shown = 10;
  const auto ok = b.ok.unchecked<bool, 1>();
  std::vector<py::ssize_t> failed;
  py::ssize_t count = 0;
  // The loop runs over the whole batch, since count is the total. It goes up at each failed curve,
  // and the same test decides whether the index is still listed.
  for (py::ssize_t c = 0; c < size_of(b); ++c)
    if (!ok(c) && ++count <= static_cast<py::ssize_t>(shown)) failed.push_back(c);
  std::string s = "<expfit.Batch of " + std::to_string(size_of(b)) + (size_of(b) == 1 ? " curve" : " curves");
  if (count == 0) return s + ", none failed>";
  s += ", " + std::to_string(count) + " failed: ";
  for (std::size_t k = 0; k < failed.size(); ++k) s += (k > 0 ? ", " : "") + std::to_string(failed[k]);
  if (count > static_cast<py::ssize_t>(shown)) s += ", ...";
  return s + ">";
}

// Text of the failed curves alone, in an array of '' elsewhere: a batch of
// millions of fitted curves makes no millions of strings.
py::array text_column(py::ssize_t n, const std::vector<std::pair<py::ssize_t, std::string>>& failed) {
  // A NumPy text array has one fixed width, so the longest text sets it: 'exp' and 'sqrt' give U4.
  // It starts at 1 for a batch without any text.
  std::size_t width = 1;
  std::vector<std::pair<py::ssize_t, py::str>> texts;
  for (const auto& [c, s] : failed) {
    // Made a Python string before it is measured, because the width counts characters and a
    // std::string counts UTF-8 bytes, of which there can be more.
    texts.emplace_back(c, py::str(s));
    width = std::max(width, static_cast<std::size_t>(py::len(texts.back().second)));
  }
  py::array a = py::module_::import("numpy").attr("zeros")(n, "U" + std::to_string(width));
  for (const auto& [c, s] : texts) a[py::int_(c)] = s;
  return a;
}

// An array of `shape` over bytes of its own, which this module fills in
// before anyone else sees the array: read-only for good without a copy.
template <class T>
std::pair<py::array, T*> sealed(std::initializer_list<py::ssize_t> shape) {
  // The shape {500, 5} gives 2500 values, which as doubles are 20000 bytes.
  py::ssize_t count = 1;
  for (py::ssize_t d : shape) count *= d;
  // With a null source the bytes come unset, so each cell has to be written before the array is
  // handed out. Python treats bytes as immutable; writing to them is allowed only while no other
  // code holds the object.
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, count * static_cast<py::ssize_t>(sizeof(T)));
  if (bytes == nullptr) throw py::error_already_set();
  // Takes over the new reference. The array made from it keeps the bytes alive, so data is valid
  // as long as that array is.
  const py::bytes owner = py::reinterpret_steal<py::bytes>(bytes);
  T* data = reinterpret_cast<T*>(PyBytes_AS_STRING(bytes));
  const py::dtype dtype = std::is_same_v<T, bool> ? py::dtype("?") : py::dtype::of<T>();
  const py::tuple dims = py::cast(std::vector<py::ssize_t>(shape));
  // NumPy makes an array over a bytes object read-only and refuses to set it writable later, which
  // is what spares the copy.
  py::array a = py::module_::import("numpy").attr("frombuffer")(owner, dtype).attr("reshape")(dims);
  return {a, data};
}

// The curves of a batch: transmissions (n, N), one curve a row, and the
// amounts (N,) for all or of transmissions' shape.
struct Curves {
  // Held here so that the spans from amount() and transmission() have their memory; such a span
  // must not outlive this object.
  Doubles T, U;
  py::ssize_t n = 0, N = 0;
  bool shared = true;
  // Per curve: its start, bounds and point weights; empty for none.
  std::vector<expfit::CurveOptions> options;

  std::span<const double> amount(py::ssize_t c) const {
    // With shared amounts c plays no part and each curve gets the same N values. Otherwise this is
    // row c, and the span counts on the N values of a row lying side by side.
    return {shared ? U.data() : U.data(c, 0), static_cast<std::size_t>(N)};
  }
  std::span<const double> transmission(py::ssize_t c) const {
    return {T.data(c, 0), static_cast<std::size_t>(N)};
  }
};

Curves curves_arg(py::handle amounts, py::handle transmissions, expfit::Frame frame) {
  // A masked array is refused before the conversion, because a plain array of doubles has no place
  // for the mask.
  refuse_masked(amounts, "amounts");
  refuse_masked(transmissions, "transmissions");
  Curves c;
  c.T = real_array(transmissions, "transmissions");
  if (c.T.ndim() != 2)
    throw py::value_error("transmissions must have shape (n, N), one curve a row, got " + shape_of(c.T));
  c.n = c.T.shape(0);
  c.N = c.T.shape(1);
  // n may be 0 here, N may not. rows_of relies on this: there a column count of 0 means a
  // one-dimensional array.
  if (c.N == 0)
    throw py::value_error("transmissions have no points, shape " + shape_of(c.T) + ": a curve needs at least one");
  if (frame == expfit::Frame::program && c.N != expfit::point_count)
    throw py::value_error("transmissions must have shape (n, 60) in the program's frame, got " + shape_of(c.T));
  c.U = real_array(amounts, "amounts");
  c.shared = c.U.ndim() == 1;
  // Nothing is broadcast. For 500 curves of 60 points the amounts may be (60,) or (500, 60), while
  // (500,) and (1, 60) are refused.
  if (!(c.shared && c.U.shape(0) == c.N) && !(c.U.ndim() == 2 && c.U.shape(0) == c.n && c.U.shape(1) == c.N))
    throw py::value_error("amounts must have shape (N,) or the shape of transmissions, (" + std::to_string(c.n) +
                          ", " + std::to_string(c.N) + ") or (" + std::to_string(c.N) + ",), got " + shape_of(c.U));
  return c;
}

// Row k of a table of `width` values per curve: the one row of a (width,)
// array, or row k of an (n, width) one.
std::vector<double> row_values(py::ssize_t width, py::ssize_t k, const Doubles& a) {
  // With a one-dimensional table k is ignored, and each curve gets its own copy of the same row.
  const double* row = a.ndim() == 1 ? a.data() : a.data(k, 0);
  return std::vector<double>(row, row + width);
}

Doubles table_arg(py::handle obj, const char* name, py::ssize_t n, py::ssize_t width) {
  refuse_masked(obj, name);
  Doubles a = real_array(obj, name);
  // The number of dimensions decides the reading, so the two forms cannot be confused even where n
  // equals width. row_values makes the same distinction and relies on this check for its length.
  if (!(a.ndim() == 1 && a.shape(0) == width) && !(a.ndim() == 2 && a.shape(0) == n && a.shape(1) == width))
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(width) + ",) or (" +
                          std::to_string(n) + ", " + std::to_string(width) + "), got " + shape_of(a));
  return a;
}

// The curves' options of fit_many: start (n, J) or (J,), bounds a pair of
// such tables (either None), point weights (n, N) or (N,).
void options_arg(Curves& c, py::object start, py::object bounds, py::object point_weights, py::ssize_t J,
                 expfit::Frame frame) {
  // Returning early leaves c.options empty, which is what lets fit_rows pass shared amounts and
  // transmissions as one block.
  if (start.is_none() && bounds.is_none() && point_weights.is_none()) return;
  if (frame == expfit::Frame::program)
    throw py::value_error("frame='program' fits as kabsmain does: leave start, bounds and point_weights out");
  // These hold the tables while the loop below copies their rows. One left unset, for a None,
  // leaves the matching vector of each curve's options empty.
  std::optional<Doubles> s, lo, hi, pw;
  if (!start.is_none()) s = table_arg(start, "start", c.n, J);
  if (!bounds.is_none()) {
    const auto [lower, upper] = bounds_pair(bounds, "exponent tables");
    if (!lower.is_none()) lo = table_arg(lower, "bounds[0]", c.n, J);
    if (!upper.is_none()) hi = table_arg(upper, "bounds[1]", c.n, J);
  }
  // The weights have a column per point, c.N, where the other tables have one per term, J.
  if (!point_weights.is_none()) pw = table_arg(point_weights, "point_weights", c.n, c.N);
  c.options.resize(static_cast<std::size_t>(c.n));
  for (py::ssize_t k = 0; k < c.n; ++k) {
    expfit::CurveOptions& o = c.options[static_cast<std::size_t>(k)];
    if (s) o.start = row_values(J, k, *s);
    if (lo) o.lower = row_values(J, k, *lo);
    if (hi) o.upper = row_values(J, k, *hi);
    if (pw) o.point_weights = row_values(c.N, k, *pw);
  }
}

// Where the rows of a batch go in Python's arrays: each C-contiguous, of the
// Batch's dtype and shape, or null for a field not wanted. Python's
// iterations and figures are floats, NaN where there is none.
struct Rows {
  // fit_many sets all of these pointers, rows_of just those the caller named. ok and the texts
  // have none, because they are worked out afterwards from status and the failures.
  double *exponents = nullptr, *errors = nullptr, *max_differences = nullptr, *iterations = nullptr,
         *figures = nullptr;
  bool *constrained = nullptr, *converged = nullptr, *excluded = nullptr;
  std::int32_t *chosen = nullptr, *status = nullptr, *level = nullptr;
  std::int64_t* point = nullptr;
};

using Failures = std::vector<std::pair<std::size_t, expfit::Failure>>;

// A field not wanted becomes an empty span, whatever its size would have been, so no length is
// ever paired with a null pointer.
template <class T>
std::span<T> span_of(T* p, std::size_t size) {
  return p == nullptr ? std::span<T>{} : std::span<T>{p, size};
}

// A bool array as the library's bytes of 0 and 1: NumPy's bool is one byte
// holding 0 or 1.
std::span<std::uint8_t> bytes_of(bool* p, std::size_t size) {
  // The cast below needs a bool of one byte. On a platform where it is larger the build stops here
  // instead of the values landing in the wrong places.
  static_assert(sizeof(bool) == 1);
  return span_of(reinterpret_cast<std::uint8_t*>(p), size);
}

// Fits the curves into `rows` through the library's batch, without the GIL,
// and returns the failed curves by index, ascending. The progress is
// reported, and pending signals looked at, on this thread after each curve.
Failures fit_rows(const Curves& c, const expfit::Settings& settings, const Rows& rows, unsigned threads,
                  const py::object& progress) {
  const auto n = static_cast<std::size_t>(c.n), N = static_cast<std::size_t>(c.N);
  const std::size_t L = settings.terms.size();
  // One column per term over all levels: terms (2, 3) give L = 2 and J = 5.
  const auto J = static_cast<std::size_t>(std::accumulate(settings.terms.begin(), settings.terms.end(), 0));
  // The library's iterations and figures, integers, made floats below.
  std::vector<std::int32_t> iterations(rows.iterations ? n * L : 0), figures(rows.figures ? n * L : 0);
  Failures failures;
  // The spans are flat, curve after curve: value i of curve k lies at k times the columns plus i.
  // This is why the arrays in Rows have to be C-contiguous.
  expfit::BatchResults out{
      .exponents = span_of(rows.exponents, n * J),
      .errors = span_of(rows.errors, n * L),
      .max_differences = span_of(rows.max_differences, n * L),
      .iterations = iterations,
      .constrained = bytes_of(rows.constrained, n * J),
      .converged = bytes_of(rows.converged, n * L),
      .status = span_of(rows.status, n),
      .figures = figures,
      .chosen = span_of(rows.chosen, n),
      .excluded = bytes_of(rows.excluded, n * N),
      .level = span_of(rows.level, n),
      .point = span_of(rows.point, n),
      .failed = [&failures](std::size_t k, const expfit::Failure& e) { failures.emplace_back(k, e); },
  };
  // Called on this thread between curves: the place to let a pending
  // KeyboardInterrupt, or an exception of the caller's callback, stop the
  // batch.
  const expfit::Progress report = [&progress, n](std::size_t done, std::size_t) {
    // The GIL is released around the library's call, so it is taken back for this report alone. An
    // exception from here leaves through the library's fit_many, and the conversions and the sort
    // below are then skipped.
    py::gil_scoped_acquire gil;
    check_signals();
    // The library's own total is left unnamed; the callback gets n, the number of curves.
    if (!progress.is_none()) progress(done, n);
  };
  // Looked at once before any work, so an interrupt that is already pending stops the batch before
  // its first curve.
  check_signals();
  // Shared amounts without options go to the overload that takes the transmissions as one block of
  // n * N values. Otherwise a Curve is built for each row, with a pointer into c.options, so that
  // vector must not be resized or destroyed before the call returns.
  if (c.shared && c.options.empty()) {
    const std::span<const double> all{c.T.data(), n * N};
    py::gil_scoped_release nogil;
    expfit::fit_many(c.amount(0).first(N), all, settings, out, threads, report);
  } else {
    std::vector<expfit::Curve> curves;
    curves.reserve(n);
    for (py::ssize_t k = 0; k < c.n; ++k)
      curves.push_back({c.amount(k), c.transmission(k),
                        c.options.empty() ? nullptr : &c.options[static_cast<std::size_t>(k)]});
    py::gil_scoped_release nogil;
    expfit::fit_many(curves, settings, out, threads, report);
  }
  // An integer has no NaN, so a negative count marks a level without one: 12 becomes 12.0 and -1
  // becomes NaN. For a field not wanted the vector is empty, and the null rows.iterations is not
  // touched.
  for (std::size_t i = 0; i < iterations.size(); ++i)
    rows.iterations[i] = iterations[i] < 0 ? NAN : static_cast<double>(iterations[i]);
  // Here the mark is the one value no_figure, tested for equality, so a negative number would not
  // by itself count as missing.
  for (std::size_t i = 0; i < figures.size(); ++i)
    rows.figures[i] = figures[i] == expfit::no_figure ? NAN : static_cast<double>(figures[i]);
  // Sorted by curve, so the order does not depend on how the threads ran. fit_into passes it on as
  // it stands.
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return failures;
}

// The hint of a math error from the values alone, for a curve of the
// program's length (the arrays have no lines); empty for another.
std::string math_hint(const expfit::MathError& e, const Curves& c, std::size_t k) {
  // The fixed-size first<point_count>() below is undefined on a shorter span, so this test has to
  // come before it.
  if (c.N != expfit::point_count) return {};
  const auto row = static_cast<py::ssize_t>(k);
  return reader::TableClues().math_hint(e.function(), e.level(), e.point(), c.amount(row).first<expfit::point_count>(),
                                c.transmission(row).first<expfit::point_count>());
}

Batch fit_many(py::handle amounts, py::handle transmissions, py::handle threads, const py::object& progress,
               const SettingsArgs& args, py::object start, py::object bounds, py::object point_weights) {
  // The settings, the threads and the callback are checked before the arrays are converted or any
  // result is allocated, so a wrong argument is reported early.
  const expfit::Settings settings = settings_arg(args);
  const unsigned nthreads = threads_arg(threads);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable or None");
  Curves c = curves_arg(amounts, transmissions, settings.frame);
  const py::ssize_t n = c.n, N = c.N;
  const auto L = static_cast<py::ssize_t>(settings.terms.size());
  const auto J = static_cast<py::ssize_t>(std::accumulate(settings.terms.begin(), settings.terms.end(), 0));
  // Comes after the curves and J are known, because the tables are checked against n, N and J. It
  // fills c.options in place, before fit_rows reads them.
  options_arg(c, std::move(start), std::move(bounds), std::move(point_weights), J, settings.frame);

  Batch b;
  Rows rows;
  // Each pointer writes into the memory of the array beside it, and b keeps that memory alive
  // through the fit. b leaves this function only when it is filled, as sealed() requires; if the
  // fit throws, it is dropped unseen.
  std::tie(b.exponents, rows.exponents) = sealed<double>({n, J});
  std::tie(b.constrained, rows.constrained) = sealed<bool>({n, J});
  std::tie(b.errors, rows.errors) = sealed<double>({n, L});
  std::tie(b.max_differences, rows.max_differences) = sealed<double>({n, L});
  std::tie(b.iterations, rows.iterations) = sealed<double>({n, L});
  std::tie(b.figures, rows.figures) = sealed<double>({n, L});
  std::tie(b.converged, rows.converged) = sealed<bool>({n, L});
  std::tie(b.chosen, rows.chosen) = sealed<std::int32_t>({n});
  std::tie(b.excluded, rows.excluded) = sealed<bool>({n, N});
  std::tie(b.status, rows.status) = sealed<std::int32_t>({n});
  std::tie(b.level, rows.level) = sealed<std::int32_t>({n});
  std::tie(b.point, rows.point) = sealed<std::int64_t>({n});
  // Not part of Rows, since the library does not report it; the loop after the fit fills it in.
  bool* ok = nullptr;
  std::tie(b.ok, ok) = sealed<bool>({n});
  const Failures failures = fit_rows(c, settings, rows, nthreads, progress);
  // Derived from status, so the two cannot disagree: 0 gives True and any other number False.
  for (py::ssize_t k = 0; k < n; ++k) ok[k] = rows.status[k] == 0;

  // Pairs of row and text for the curves that have one. A refused curve adds nothing to function
  // and hint, so both stay '' in its row.
  std::vector<std::pair<py::ssize_t, std::string>> function, kind, message, hint;
  for (const auto& [k, failure] : failures) {
    const auto row = static_cast<py::ssize_t>(k);
    // Whatever is not a MathError is taken as a CurveError below, where std::get throws if it is
    // neither.
    if (const auto* e = std::get_if<expfit::MathError>(&failure)) {
      function.emplace_back(row, e->function());
      kind.emplace_back(row, e->kind());
      message.emplace_back(row, e->what());
      // An empty hint is not stored, because text_column gives '' to rows without a pair.
      if (std::string h = math_hint(*e, c, k); !h.empty()) hint.emplace_back(row, std::move(h));
    } else {
      kind.emplace_back(row, "CURVE");
      message.emplace_back(row, std::get<expfit::CurveError>(failure).what());
    }
  }
  // The vector is cast to a list and then made a tuple, so the term counts cannot be changed from
  // Python.
  b.terms = py::tuple(py::cast(settings.terms));
  // The text columns come from numpy.zeros and not from sealed(), so they are still writable and
  // have to be frozen one by one.
  b.function = frozen(text_column(n, function));
  b.kind = frozen(text_column(n, kind));
  b.message = frozen(text_column(n, message));
  b.hint = frozen(text_column(n, hint));
  return b;
}

// The Rows of the caller's arrays in `out`, a dict by the Batch's names:
// each C-contiguous, writable, of the Batch's dtype and of shape (n, its
// columns) or (n,). A name not in it is not written.
Rows rows_of(const py::dict& out, py::ssize_t n, py::ssize_t N, py::ssize_t L, py::ssize_t J) {
  // A field that out does not name keeps its null pointer, which fit_rows turns into an empty span
  // or skips.
  Rows rows;
  // T fixes both the type of the pointer and the dtype asked for, so the two cannot drift apart. A
  // columns of 0 asks for a one-dimensional array.
  auto take = [&]<class T>(const char* name, T*& target, py::ssize_t columns) {
    if (!out.contains(name)) return;
    const py::object a = out[name];
    const std::string form = std::string("out['") + name + "'] must be a writable C-contiguous array of " +
                             std::string(py::str(std::is_same_v<T, bool> ? py::dtype("?") : py::dtype::of<T>())) +
                             " of shape (" + std::to_string(n) + (columns ? ", " + std::to_string(columns) : "") +
                             ")";
    if (!py::isinstance<py::array>(a)) throw py::type_error(form);
    // The cast shares the caller's array without a copy. The pointer taken from it below does not
    // keep it alive, so out has to hold the array until the fit is done.
    py::array array = a.cast<py::array>();
    const py::dtype want = std::is_same_v<T, bool> ? py::dtype("?") : py::dtype::of<T>();
    const bool shape = columns ? array.ndim() == 2 && array.shape(0) == n && array.shape(1) == columns
                               : array.ndim() == 1 && array.shape(0) == n;
    // Nothing is converted, because a converted copy would receive the results and leave the
    // caller's array as it was. A read-only array, a wrong dtype or a slice with a step is
    // therefore an error.
    if (!array.dtype().equal(want) || !shape || !(array.flags() & py::array::c_style) || !array.writeable())
      throw py::value_error(form + ", got " + std::string(py::str(array.dtype())) + " " + shape_of(array));
    target = static_cast<T*>(array.mutable_data());
  };
  // The last argument is the column count: J for a value per term, L per level, N per point and 0
  // for one per curve. ok is not taken, as the caller can tell it from status.
  take.operator()<double>("exponents", rows.exponents, J);
  take.operator()<bool>("constrained", rows.constrained, J);
  take.operator()<double>("errors", rows.errors, L);
  take.operator()<double>("max_differences", rows.max_differences, L);
  take.operator()<double>("iterations", rows.iterations, L);
  take.operator()<double>("figures", rows.figures, L);
  take.operator()<bool>("converged", rows.converged, L);
  take.operator()<std::int32_t>("chosen", rows.chosen, 0);
  take.operator()<bool>("excluded", rows.excluded, N);
  take.operator()<std::int32_t>("status", rows.status, 0);
  take.operator()<std::int32_t>("level", rows.level, 0);
  take.operator()<std::int64_t>("point", rows.point, 0);
  return rows;
}

// fit_many into the caller's arrays: the failed curves as a list of (index,
// exception), ascending.
py::list fit_into(py::handle amounts, py::handle transmissions, const py::dict& out, py::handle threads,
                  const py::object& progress, const SettingsArgs& args) {
  // The same checks in the same order as in fit_many. Start, bounds and point weights cannot be
  // given here, so c.options stays empty and shared amounts take the block path of fit_rows.
  const expfit::Settings settings = settings_arg(args);
  const unsigned nthreads = threads_arg(threads);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable or None");
  const Curves c = curves_arg(amounts, transmissions, settings.frame);
  const auto L = static_cast<py::ssize_t>(settings.terms.size());
  const auto J = static_cast<py::ssize_t>(std::accumulate(settings.terms.begin(), settings.terms.end(), 0));
  // All the named arrays are checked before the fit starts, so one of a wrong form leaves the
  // others unwritten.
  const Rows rows = rows_of(out, c.n, c.N, L, J);
  py::list failed;
  // The exceptions are made as objects and put in the list, not raised, so one failed curve does
  // not hide the rest.
  for (const auto& [k, failure] : fit_rows(c, settings, rows, nthreads, progress)) {
    if (const auto* e = std::get_if<expfit::MathError>(&failure))
      failed.append(py::make_tuple(k, math_error_object(*e, math_hint(*e, c, k))));
    else
      failed.append(py::make_tuple(k, curve_error_object(std::get<expfit::CurveError>(failure))));
  }
  return failed;
}

// A batch's state, for pickling and comparing: its terms and its arrays.
py::tuple batch_state(const Batch& b) {
  // The terms take place 0 and the arrays the places from 1 on; batch_from_state reads them back
  // by these places. The arrays are shared with the batch, not copied, which does no harm as they
  // are read-only.
  py::tuple t(batch_arrays + 1);
  t[0] = b.terms;
  std::size_t k = 1;
  for (const py::array* a : arrays_of(b)) t[k++] = *a;
  return t;
}

// What each array of a state must be, in the order of arrays_of(): its
// dtype kind ('f' float, 'b' bool, 'i' integer, 'U' text), its item size
// (0 for text) and its columns.
enum class Columns { one, levels, terms, points };
// What columns asks for depends on the batch: with terms (2, 3), levels means 2 columns and terms
// 5, while points is the N of the curves, read from the state itself. With one the array has a
// single dimension.
struct ArrayForm {
  char kind;
  py::ssize_t item;
  Columns columns;
};
// Matched to arrays_of() by position alone, so a field moved there has to move here too. Text has
// no fixed item size because text_column sets its width by the longest text.
constexpr std::array<ArrayForm, batch_arrays> state_forms{{
    {'f', 8, Columns::terms}, {'b', 1, Columns::terms}, {'f', 8, Columns::levels}, {'f', 8, Columns::levels},
    {'f', 8, Columns::levels}, {'f', 8, Columns::levels}, {'b', 1, Columns::levels}, {'i', 4, Columns::one},
    {'b', 1, Columns::points}, {'b', 1, Columns::one}, {'i', 4, Columns::one}, {'i', 4, Columns::one},
    {'i', 8, Columns::one}, {'U', 0, Columns::one}, {'U', 0, Columns::one}, {'U', 0, Columns::one},
    {'U', 0, Columns::one},
}};

// The state's arrays as fit_many makes them, or ValueError: a state that no
// batch gives (another dtype, shape or row count, a bool that is neither
// 0 nor 1) would be read as what it is not.
Batch batch_from_state(const py::tuple& t) {
  constexpr const char* form = "a Batch's state is its terms and the seventeen arrays of a batch";
  // After this test the places t[0] to t[17] exist, and the loop below can index them without
  // looking again.
  if (t.size() != batch_arrays + 1 || !py::isinstance<py::tuple>(t[0])) throw py::value_error(form);
  Batch b;
  std::vector<int> terms;
  // A term that is not an integer makes pybind11 throw a cast_error, which becomes the same
  // ValueError as the other bad states.
  try {
    terms = t[0].cast<std::vector<int>>();
  } catch (const py::cast_error&) {
    throw py::value_error(form);
  }
  // At least one level with at least one term each: exponents_of adds these counts up to find its
  // columns, and a count below 1 would give it empty or overlapping ranges.
  if (terms.empty() || std::any_of(terms.begin(), terms.end(), [](int k) { return k < 1; }))
    throw py::value_error(form);
  // Built anew from the checked integers rather than kept as it came, so it holds plain Python
  // ints.
  b.terms = py::tuple(py::cast(terms));
  const py::ssize_t levels = static_cast<py::ssize_t>(terms.size());
  const py::ssize_t total = std::accumulate(terms.begin(), terms.end(), 0);
  // -1 means not known yet. The first array sets rows, and excluded, the one array with a column
  // per point, sets points; later arrays are held to rows.
  py::ssize_t rows = -1, points = -1;
  std::size_t k = 1;
  py::module_ np = py::module_::import("numpy");
  for (py::array* a : arrays_of(b)) {
    if (!py::isinstance<py::array>(t[k])) throw py::value_error(form);
    *a = t[k].cast<py::array>();
    // The form's index is one behind the place in the state, because the terms come first: k = 1
    // reads form 0 and then moves to 2.
    const ArrayForm f = state_forms[k++ - 1];
    const py::dtype d = a->dtype();
    // An array in the other byte order has the right kind and size, so isnative is asked as well.
    // The dimensions are tested here because shape(1) is read further down.
    if (d.kind() != f.kind || (f.kind != 'U' && d.itemsize() != f.item) || !d.attr("isnative").cast<bool>() ||
        a->ndim() != (f.columns == Columns::one ? 1 : 2))
      throw py::value_error(form);
    if (rows < 0) rows = a->shape(0);
    if (f.columns == Columns::points && points < 0) points = a->shape(1);
    // For an array of a single dimension this picks points, which may still be -1, but the test
    // below then leaves columns out.
    const py::ssize_t columns =
        f.columns == Columns::terms ? total : f.columns == Columns::levels ? levels : points;
    if (a->shape(0) != rows || (f.columns != Columns::one && a->shape(1) != columns)) throw py::value_error(form);
    // The bytes are viewed as u1, since a bool view would show a byte of 2 as just True. max()
    // raises on an empty array, hence the test of the size.
    if (f.kind == 'b' && a->size() > 0 && np.attr("asarray")(*a).attr("view")("u1").attr("max")().cast<int>() > 1)
      throw py::value_error(form);
  }
  // Arrays in a state may be writable, while those of a Batch must not be.
  freeze(b);
  return b;
}

bool same_arrays(const Batch& a, const Batch& b) {
  const py::tuple x = batch_state(a), y = batch_state(b);
  // The terms are a tuple, not an array, so they are compared by Python's own equality before the
  // loop starts at place 1.
  if (!x[0].equal(y[0])) return false;
  for (std::size_t k = 1; k < x.size(); ++k) {
    const py::array p = x[k], q = y[k];
    // The dtype and the shape are compared first, as a (2, 3) and a (3, 2) array can hold the same
    // bytes. tobytes() then compares bits: two equal NaNs match, which == would deny, while 0.0
    // and -0.0 differ.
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

terms is the term count of each level, a tuple. ok (n,) is True for a
fitted curve and False for one that failed. exponents and constrained
(n, sum(terms)) hold every level's terms, level 1 first (exponents_of(m)
gives level m's columns); errors, max_differences, iterations, figures and
converged (n, levels) one value a level; chosen (n,) is the level the
tolerance chose, 0 where none did; excluded (n, N) marks the points left out
as saturated. The values of a level not fitted (a tolerance stopped before
it) and of a failed curve are NaN and False; a figure is NaN also where a
level has none.

status (n,) is 0 for a fitted curve, 1 for a curve refused before fitting
(kind 'CURVE', as CurveError, its reason in message), and the math error's
number (6201, 6202, 6203) for a failed one in the program's frame, with its
function ('exp', 'log', 'sqrt'), kind ('DOMAIN', 'SING', 'OVERFLOW'), level,
message and hint (as MathError.hint). point (n,) is the failed curve's bad
point by index, from 0, as CurveError.point (a math error's is
MathError.point - 1, as MathError counts from 1 as kabsmain does); -1 where
no point is known and for a fitted curve. The texts are '' and level 0
where they do not apply.)");
  // def_readonly keeps Python from putting another array into a field; that the values stay as
  // they are comes from sealed() and frozen().
  cls.def_readonly("terms", &Batch::terms,
                    "The term count of each level, in order (a tuple).")
      .def_readonly("exponents", &Batch::exponents,
                    "(n, sum(terms)) float64: every level's fitted exponents, level 1's columns first, each level's ascending; exponents_of(m) gives level m's. NaN for a level not fitted and a failed curve.")
      .def_readonly("constrained", &Batch::constrained,
                    "(n, sum(terms)) bool, as exponents: False where the amounts do not constrain the term's exponent (its exponential stays near 1 or near 0 over the curve).")
      .def_readonly("errors", &Batch::errors,
                    "(n, levels) float64: each level's error, the root mean square of (model - measured)/sqrt(measured) over the points used.")
      .def_readonly("max_differences", &Batch::max_differences,
                    "(n, levels) float64: each level's largest absolute difference between model and transmission at the amounts.")
      .def_readonly("iterations", &Batch::iterations,
                    "(n, levels) float64: the iterations each level took (NaN where it was not fitted).")
      .def_readonly("figures", &Batch::figures,
                    "(n, levels) float64: each level's figure, its error over sqrt(30) in units of 1E-4, rounded (NaN where it has none).")
      .def_readonly("converged", &Batch::converged,
                    "(n, levels) bool: False where the cap on iterations stopped the level, and for a level not fitted.")
      .def_readonly("chosen", &Batch::chosen,
                    "(n,) int: the level a tolerance chose, from 1; 0 where none did or no tolerance was given.")
      .def_readonly("excluded", &Batch::excluded,
                    "(n, N) bool: the points left out of the fit as saturated readings (a transmission of 0 or below).")
      .def_readonly("ok", &Batch::ok,
                    "(n,) bool: True for a fitted curve, False for one that failed.")
      .def_readonly("status", &Batch::status,
                    "(n,) int: 0 fitted; 1 refused before fitting (kind 'CURVE', as CurveError); the math error's number (6201, 6202, 6203) in the program's frame.")
      .def_readonly("function", &Batch::function,
                    "(n,) str: the elementary function that failed ('exp', 'log', 'sqrt'); '' where none did.")
      .def_readonly("kind", &Batch::kind,
                    "(n,) str: 'DOMAIN', 'SING' or 'OVERFLOW' for a math error, 'CURVE' for a refused curve; '' for a fitted one.")
      .def_readonly("level", &Batch::level,
                    "(n,) int: the level being fitted when the curve failed, from 1; 0 where none was.")
      .def_readonly("point", &Batch::point,
                    "(n,) int: the failed curve's bad point by index, from 0, as CurveError.point; -1 where no point is known and for a fitted curve.")
      .def_readonly("message", &Batch::message,
                    "(n,) str: the failure's message (a CurveError's or kabsmain's text of a math error); '' for a fitted curve.")
      .def_readonly("hint", &Batch::hint,
                    "(n,) str: what to do, as MathError.hint, where the values tell it; '' where there is none.")
      .def(
          "exponents_of",
          [](const Batch& b, int m) {
            const auto levels = static_cast<int>(b.terms.size());
            // Levels count from 1, so 0 and negative numbers are errors here and do not count from
            // the end as Python's indices do.
            if (m < 1 || m > levels)
              throw py::index_error("level " + std::to_string(m) + " is not in the batch (levels 1 to " +
                                    std::to_string(levels) + ")");
            // The columns of level m begin after those of the levels before it. With terms (2, 3),
            // m = 2 gives first = 2 and count = 3, so the slice takes columns 2 to 4.
            int first = 0;
            for (int k = 1; k < m; ++k) first += b.terms[k - 1].cast<int>();
            const int count = b.terms[m - 1].cast<int>();
            return b.exponents[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                              py::slice(first, first + count, 1))];
          },
          py::arg("m"),
          "exponents_of(self, m)\n--\n\n"
          "The exponents of level m (from 1), shape (n, terms[m - 1]), a read-only\n"
          "view into exponents.")
      .def("__len__", &size_of)
      .def("__repr__", &batch_repr)
      .def("__eq__", [](const Batch& a, py::handle b) -> py::object {
        // NotImplemented lets Python ask the other operand and then fall back to identity, so
        // comparing a batch with a number gives False and not an error.
        if (!py::isinstance<Batch>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(same_arrays(a, b.cast<const Batch&>()));
      });
  pickle_by_state(cls, &batch_state, &batch_from_state);

  m.attr("threads_per_core") = expfit::threads_per_core;

  // Five values go into SettingsArgs and the transmission_allowance that fit_many passes is left
  // at its default. The leading underscore follows Python's custom for names not meant for users.
  m.def(
      "_fit_into",
      [](py::handle amounts, py::handle transmissions, const py::dict& out, py::handle threads, py::object progress,
         py::object terms, py::object quadrature, py::object tolerance, py::object measure, py::object frame) {
        return fit_into(amounts, transmissions, out, threads, progress, {terms, quadrature, tolerance, measure, frame});
      },
      py::arg("amounts"), py::arg("transmissions"), py::arg("out"), py::arg("threads") = py::none(),
      py::arg("progress") = py::none(), py::kw_only(), py::arg("terms") = py::none(),
      py::arg("quadrature") = "gauss-legendre", py::arg("tolerance") = py::none(), py::arg("measure") = "error",
      py::arg("frame") = "general",
      "_fit_into(amounts, transmissions, out, threads=None, progress=None, *, terms=None, quadrature='gauss-legendre', tolerance=None, measure='error', frame='general')\n--\n\n"
      "fit_many into the caller's arrays: out maps names of Batch's arrays\n"
      "(exponents, constrained, errors, max_differences, iterations, figures,\n"
      "converged, chosen, excluded, status, level, point) to writable\n"
      "C-contiguous arrays of the Batch's dtypes and shapes; a name left out is\n"
      "not written. Returns the failed curves as a list of (index, exception),\n"
      "ascending; for fit_table.");
  m.def(
      "fit_many",
      [](py::handle amounts, py::handle transmissions, py::handle threads, py::object progress, py::object terms,
         py::object quadrature, py::object tolerance, py::object measure, py::object frame, py::object start,
         py::object bounds, py::object point_weights, py::object transmission_allowance) {
        // SettingsArgs is filled by position, so this list has to follow the order of its fields;
        // most of these are plain objects, and a swap would still compile.
        return fit_many(amounts, transmissions, threads, std::move(progress),
                        {terms, quadrature, tolerance, measure, frame, transmission_allowance}, std::move(start),
                        std::move(bounds), std::move(point_weights));
      },
      py::arg("amounts"), py::arg("transmissions"), py::arg("threads") = py::none(),
      py::arg("progress") = py::none(), py::kw_only(), py::arg("terms") = py::none(),
      py::arg("quadrature") = "gauss-legendre", py::arg("tolerance") = py::none(), py::arg("measure") = "error",
      py::arg("frame") = "general", py::arg("start") = py::none(), py::arg("bounds") = py::none(),
      py::arg("point_weights") = py::none(), py::arg("transmission_allowance") = py::none(),
      R"(fit_many(amounts, transmissions, threads=None, progress=None, *, terms=None, quadrature='gauss-legendre', tolerance=None, measure='error', frame='general', start=None, bounds=None, point_weights=None, transmission_allowance=None)
--

Fits many curves on threads, without holding the GIL; returns a Batch.

transmissions: shape (n, N), one curve a row. amounts: the same shape, or
(N,) for amounts that every curve shares.
threads: threads to use; None or 0 for one per hardware thread; any integer
type (an int, numpy.int64, anything with __index__). At most
min(threads, n, 4 x hardware threads) are started; when the system gives
fewer, those that started fit the whole batch.
progress: None or a callable progress(done, total), called on the calling
thread after each curve; an exception from it stops the batch and is raised.
terms, quadrature, tolerance, measure, frame, transmission_allowance: as
for fit(), checked once before any curve is fitted.
start: the exponents of every level in one row (as Batch.exponents), shape
(sum(terms),) for every curve or (n, sum(terms)), one row a curve: a start
tried beside the fitter's own. bounds: a pair (lower, upper) of such tables
(either None). point_weights: (N,) or (n, N). See fit().
A curve that fails or is refused has its error in the Batch; it never stops
the others. The results are bit-identical to fit() curve by curve, whatever
the number of threads.)");
}

}  // namespace expfit_python
