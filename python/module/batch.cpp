// Batch and fit_many(): many curves fitted on threads, one row per curve.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "fits.h"
#include "hints.h"
#include "pickling.h"
#include "settings.h"

namespace expfit_python {

namespace {

// Curves fitted at a time: what the fits hold before their rows are made is
// bounded by the block (some 2 kB a curve), not by the batch. Between two
// blocks the signals are looked at. The threads start again for each
// block, a few microseconds against the block's fits.
constexpr py::ssize_t curves_per_block = 1 << 14;

// The status of a curve refused before fitting (a CurveError), as the
// library's batch gives it; math errors keep their own numbers, 6201 to 6203.
constexpr std::int32_t curve_refused = expfit::curve_refused;

// The caller must hold the GIL. When a signal handler has raised, the pending Python exception is
// carried on as a C++ one and reaches the caller unchanged. Python runs handlers in its main
// thread only, so on another thread this finds nothing to do.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// What fit_many gives: one row per curve.
struct Batch {
  py::tuple terms;
  py::array exponents, constrained, errors, max_differences, iterations, figures, converged, chosen, excluded, ok,
      status, level, point, function, kind, message, hint;
};

// A new array needs a member in Batch, a place in arrays_of() and an entry in state_forms as well
// as this count; freezing, pickling and comparing all go through that list.
constexpr std::size_t batch_arrays = 17;

// Its arrays in one order, for a Batch and a const Batch.
template <class B>
std::array<decltype(&std::declval<B&>().exponents), batch_arrays> arrays_of(B& b) {
  // This order is also the layout of a pickled state, one place later because the terms come
  // first: exponents is element 1 and ok is element 10. Moving an entry changes how stored states
  // are read.
  return {&b.exponents, &b.constrained, &b.errors, &b.max_differences, &b.iterations, &b.figures,
          &b.converged, &b.chosen,      &b.excluded, &b.ok,            &b.status,     &b.level,
          &b.point,     &b.function,    &b.kind,     &b.message,       &b.hint};
}

// The arrays of a batch made read-only for good.
void freeze(Batch& b) {
  for (py::array* a : arrays_of(b)) *a = frozen(*a);
}

// The row count comes from ok, which has one element per curve, fitted or failed.
py::ssize_t size_of(const Batch& b) { return b.ok.shape(0); }

// "<expfit.Batch of 500 curves, 3 failed: 17, 203, 411>", the first few
// failed curves by index; the look stops there, whatever the batch's size.
std::string batch_repr(const Batch& b) {
  constexpr std::size_t shown = 10;
  // unchecked tests the number of dimensions but not the dtype; fit_many and batch_from_state both
  // see to it that ok is a bool array.
  const auto ok = b.ok.unchecked<bool, 1>();
  std::vector<py::ssize_t> failed;
  py::ssize_t count = 0;
  // The count goes up for failed curves only, as the right side of && runs just for them. It goes
  // on to the last curve, while at most ten indices are kept: 12 failures print as "12 failed: ",
  // ten indices and ", ...".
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
  // A NumPy text array has one fixed width for all elements, so the longest text is found first;
  // an assignment would silently cut a longer one. Without failures the width stays 1.
  std::size_t width = 1;
  std::vector<std::pair<py::ssize_t, py::str>> texts;
  for (const auto& [c, s] : failed) {
    texts.emplace_back(c, py::str(s));
    // The length is taken from the Python string because NumPy counts characters, not UTF-8 bytes:
    // an accented letter may be two bytes but is one character.
    width = std::max(width, static_cast<std::size_t>(py::len(texts.back().second)));
  }
  py::array a = py::module_::import("numpy").attr("zeros")(n, "U" + std::to_string(width));
  for (const auto& [c, s] : texts) a[py::int_(c)] = s;
  return a;
}

// Each list pairs a curve's row with its text, in rising row order. A refused curve adds only to
// kind and message; a math error adds to function too, and to hint if the curve has the program's
// number of points.
struct FailedText {
  std::vector<std::pair<py::ssize_t, std::string>> function, kind, message, hint;
};

// The arguments are checked first, then the curves go through the library block by block without
// the GIL, and each block's outcomes are written into the result arrays on the calling thread. A
// faulty argument raises; a faulty curve only marks its own row.
Batch fit_many(py::handle amounts, py::handle transmissions, py::handle threads, py::object progress,
               const SettingsArgs& args) {
  const expfit::Settings settings = settings_arg(args);
  const unsigned nthreads = threads_arg(threads);
  // Tested here so that a wrong callback fails at once and not after the first curve has been
  // fitted.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable or None");
  // The mask has to be looked for on the arguments as passed, before they are turned into plain
  // arrays of doubles.
  refuse_masked(amounts, "amounts");
  refuse_masked(transmissions, "transmissions");
  const Doubles T = real_array(transmissions, "transmissions");
  if (T.ndim() != 2) throw py::value_error("transmissions must have shape (n, N), one curve a row, got " + shape_of(T));
  const py::ssize_t n = T.shape(0), N = T.shape(1);
  if (settings.frame == expfit::Frame::program && N != expfit::point_count)
    throw py::value_error("transmissions must have shape (n, 60) in the program's frame, got " + shape_of(T));
  // The amounts of every curve, or one row for them all.
  const Doubles U = real_array(amounts, "amounts");
  // One-dimensional amounts are shared and need one value per point, not per curve: for 500 curves
  // of 60 points, (60,) and (500, 60) pass and (500,) is refused.
  const bool shared = U.ndim() == 1;
  if (!(shared && U.shape(0) == N) && !(U.ndim() == 2 && U.shape(0) == n && U.shape(1) == N))
    throw py::value_error("amounts must have shape (N,) or the shape of transmissions, (" + std::to_string(n) +
                          ", " + std::to_string(N) + ") or (" + std::to_string(N) + ",), got " + shape_of(U));

  const auto row = static_cast<std::size_t>(N);
  // The curve is two spans into U and T, without a copy, so both arrays must stay alive until the
  // last fit and the last hint. For shared amounts each curve points at the same row.
  auto curve = [&](py::ssize_t c) -> expfit::Curve {
    return {{shared ? U.data() : U.data(c, 0), row}, {T.data(c, 0), row}};
  };

  // Called on this thread between curves: the place to let a pending
  // KeyboardInterrupt, or an exception of the caller's callback, stop the
  // batch.
  std::size_t before = 0;  // curves of the blocks already fitted
  // The library counts within its block, the callback gets counts for the whole batch: after the
  // first curve of the second block, before is 16384 and progress receives 16385 and n. before is
  // captured by reference because it moves with each block.
  const expfit::Progress report = [&progress, &before, n](std::size_t done, std::size_t) {
    // The fits run with the GIL released, so it has to be taken back before Python is touched
    // here.
    py::gil_scoped_acquire gil;
    check_signals();
    if (!progress.is_none()) progress(before + done, static_cast<std::size_t>(n));
  };

  // L counts the levels and J the terms of all levels together: terms {1, 2, 3} give 3 and 6, with
  // level 2 in columns 1 and 2.
  const auto L = static_cast<py::ssize_t>(settings.terms.size());
  const auto J = static_cast<py::ssize_t>(std::accumulate(settings.terms.begin(), settings.terms.end(), 0));
  // These arrays start with undefined contents; the loop below gives each row its defaults before
  // any results. iterations is a double array so that a level not fitted can hold NaN.
  py::array_t<double> exponents({n, J}), errors({n, L}), max_differences({n, L}), iterations({n, L}),
      figures({n, L});
  py::array_t<bool> constrained({n, J}), converged({n, L}), excluded({n, N}), ok(n);
  py::array_t<std::int32_t> chosen(n), status(n), level(n), point(n);
  // These accessors skip bounds checks, so the loops below must keep their indices within n, J, L
  // and N.
  auto K = exponents.mutable_unchecked<2>();
  auto C = constrained.mutable_unchecked<2>();
  auto E = errors.mutable_unchecked<2>();
  auto D = max_differences.mutable_unchecked<2>();
  auto I = iterations.mutable_unchecked<2>();
  auto F = figures.mutable_unchecked<2>();
  auto V = converged.mutable_unchecked<2>();
  auto X = excluded.mutable_unchecked<2>();
  auto O = ok.mutable_unchecked<1>();
  auto H = chosen.mutable_unchecked<1>();
  auto S = status.mutable_unchecked<1>();
  auto M = level.mutable_unchecked<1>();
  auto P = point.mutable_unchecked<1>();
  FailedText text;
  std::vector<expfit::Curve> block;
  std::vector<expfit::Outcome> outcomes;
  for (py::ssize_t c = 0; c < n; ++c) {
    // For 40000 curves this is true at 0, 16384 and 32768, and the last block holds 7232. With no
    // curves the loop is never entered and the arrays stay empty.
    if (c % curves_per_block == 0) {
      // The next block of curves fitted; its rows are made below.
      check_signals();
      // Set before the fits start, as report reads it during them.
      before = static_cast<std::size_t>(c);
      block.clear();
      for (py::ssize_t k = c; k < std::min(n, c + curves_per_block); ++k) block.push_back(curve(k));
      // The last block's outcomes are let go before new ones are made, so that two blocks are
      // never held at once.
      outcomes.clear();
      // The release lasts to the end of this if, so the rows below are written with the GIL held.
      // An exception thrown by report also passes through here and takes the GIL back on its way
      // out.
      py::gil_scoped_release nogil;
      outcomes = expfit::fit_many(block, settings, nthreads, report);
    }
    // Levels that a tolerance left unfitted, and every level of a failed
    // curve, are NaN and False.
    for (py::ssize_t j = 0; j < J; ++j) K(c, j) = NAN, C(c, j) = false;
    for (py::ssize_t m = 0; m < L; ++m) E(c, m) = D(c, m) = I(c, m) = F(c, m) = NAN, V(c, m) = false;
    for (py::ssize_t i = 0; i < N; ++i) X(c, i) = false;
    // A status of 0 stands for a fitted curve, so each failing branch below has to set its own.
    H(c) = S(c) = M(c) = P(c) = 0;
    // The outcomes are in the order of the block, so the remainder finds the curve's own: curve
    // 16385 is element 1 of the second block.
    const expfit::Outcome& o = outcomes[static_cast<std::size_t>(c % curves_per_block)];
    O(c) = std::holds_alternative<expfit::Fit>(o);
    if (const auto* f = std::get_if<expfit::Fit>(&o)) {
      // j runs on across the levels and m counts them. With terms {1, 2, 3} and a fit that ends
      // after level 2, columns 0 to 2 of the exponents are filled and 3 to 5 keep their NaN.
      py::ssize_t j = 0, m = 0;
      for (const expfit::Level& lv : f->levels()) {
        for (int t = 0; t < lv.terms(); ++t, ++j) K(c, j) = lv.exponents()[t], C(c, j) = lv.constrained()[t];
        E(c, m) = lv.error();
        D(c, m) = lv.max_difference();
        I(c, m) = lv.iterations();
        F(c, m) = figure_value(lv);
        // m moves on in this last assignment, so anything else stored per level must come before
        // it.
        V(c, m++) = lv.converged();
      }
      // Excluded points are indices from 0, as the columns are, unlike the numbers in point, which
      // start at 1.
      for (std::size_t i : f->excluded()) X(c, static_cast<py::ssize_t>(i)) = true;
      H(c) = f->chosen().value_or(0);
    } else if (const auto* e = std::get_if<expfit::MathError>(&o)) {
      S(c) = e->number();
      M(c) = e->level();
      P(c) = e->point();
      text.function.emplace_back(c, e->function());
      text.kind.emplace_back(c, e->kind());
      text.message.emplace_back(c, e->what());
      if (N == expfit::point_count)
        text.hint.emplace_back(c, TableClues().math_hint(e->function(), e->level(), e->point(),
                                                        curve(c).amount.first<expfit::point_count>(),
                                                        curve(c).transmission.first<expfit::point_count>()));
    } else {
      // This is the one alternative left. If Outcome gained another, std::get would throw here and
      // end the whole batch.
      const auto& r = std::get<expfit::CurveError>(o);
      S(c) = curve_refused;
      // The index from 0 becomes a number from 1, which keeps 0 free for a fault that belongs to
      // no single point: index 0 is stored as 1.
      P(c) = r.point() ? static_cast<std::int32_t>(*r.point() + 1) : 0;
      text.kind.emplace_back(c, "CURVE");
      text.message.emplace_back(c, r.what());
    }
  }
  Batch b;
  // The cast gives a list; the tuple made from it can't be changed by the caller, in keeping with
  // the read-only arrays.
  b.terms = py::tuple(py::cast(settings.terms));
  // From here on the members refer to the arrays filled above; the data are not copied.
  b.exponents = exponents;
  b.constrained = constrained;
  b.errors = errors;
  b.max_differences = max_differences;
  b.iterations = iterations;
  b.figures = figures;
  b.converged = converged;
  b.chosen = chosen;
  b.excluded = excluded;
  b.ok = ok;
  b.status = status;
  b.level = level;
  b.point = point;
  b.function = text_column(n, text.function);
  b.kind = text_column(n, text.kind);
  b.message = text_column(n, text.message);
  // The hint stays '' for curves of another length than point_count, since math_hint is given
  // spans of exactly that many points.
  b.hint = text_column(n, text.hint);
  // Freezing comes last, when all arrays are in place, the text columns included.
  freeze(b);
  return b;
}

// A batch's state, for pickling and comparing: its terms and its arrays.
py::tuple batch_state(const Batch& b) {
  // Element 0 is the terms and the rest follow arrays_of(), 18 in all. The tuple refers to the
  // batch's own arrays, which is harmless because they are read-only.
  py::tuple t(batch_arrays + 1);
  t[0] = b.terms;
  std::size_t k = 1;
  for (const py::array* a : arrays_of(b)) t[k++] = *a;
  return t;
}

// What each array of a state must be, in the order of arrays_of(): its
// dtype kind ('f' float64, 'b' bool, 'i' int32, 'U' text) and its columns.
enum class Columns { one, levels, terms, points };
// kind is the letter NumPy gives as dtype.kind. It says nothing of the size, which
// batch_from_state tests separately.
struct ArrayForm {
  char kind;
  Columns columns;
};
// Entry k describes array k of arrays_of(), so the two must change together; entry 8, for example,
// is excluded, the only array with a column per point.
constexpr std::array<ArrayForm, batch_arrays> state_forms{{
    {'f', Columns::terms}, {'b', Columns::terms}, {'f', Columns::levels}, {'f', Columns::levels},
    {'f', Columns::levels}, {'f', Columns::levels}, {'b', Columns::levels}, {'i', Columns::one},
    {'b', Columns::points}, {'b', Columns::one}, {'i', Columns::one}, {'i', Columns::one},
    {'i', Columns::one}, {'U', Columns::one}, {'U', Columns::one}, {'U', Columns::one},
    {'U', Columns::one},
}};

// The state's arrays as fit_many makes them, or ValueError: a state that no
// batch gives (another dtype, shape or row count, a bool that is neither
// 0 nor 1) would be read as what it is not.
Batch batch_from_state(const py::tuple& t) {
  constexpr const char* form = "a Batch's state is its terms and the seventeen arrays of a batch";
  if (t.size() != batch_arrays + 1 || !py::isinstance<py::tuple>(t[0])) throw py::value_error(form);
  Batch b;
  std::vector<int> terms;
  // A failed conversion of the terms is turned into the same ValueError as any other unfit state.
  try {
    terms = t[0].cast<std::vector<int>>();
  } catch (const py::cast_error&) {
    throw py::value_error(form);
  }
  // Terms below 1 would spoil the column sums: {3, -1} adds up to 2 columns although level 1 alone
  // needs 3.
  if (terms.empty() || std::any_of(terms.begin(), terms.end(), [](int k) { return k < 1; }))
    throw py::value_error(form);
  b.terms = py::tuple(py::cast(terms));
  const py::ssize_t levels = static_cast<py::ssize_t>(terms.size());
  const py::ssize_t total = std::accumulate(terms.begin(), terms.end(), 0);
  // -1 means not yet known. The first array, exponents, sets the row count for all the others, and
  // excluded sets the number of points, which nothing else in the state gives.
  py::ssize_t rows = -1, points = -1;
  std::size_t k = 1;
  py::module_ np = py::module_::import("numpy");
  for (py::array* a : arrays_of(b)) {
    if (!py::isinstance<py::array>(t[k])) throw py::value_error(form);
    *a = t[k].cast<py::array>();
    // k counts from 1 in the state and the forms from 0, hence the 1 taken off; k moves on to the
    // next array here.
    const ArrayForm f = state_forms[k++ - 1];
    const py::dtype d = a->dtype();
    // The item size tells float64 from float32 and int32 from int64, which share a kind letter.
    // Text is left out of the test because its width follows the longest message.
    const py::ssize_t item = f.kind == 'b' ? 1 : f.kind == 'i' ? 4 : 8;
    // A byte order other than the machine's has the right kind and size but would give wrong
    // numbers when read directly, so it is refused too.
    if (d.kind() != f.kind || (f.kind != 'U' && d.itemsize() != item) || !d.attr("isnative").cast<bool>() ||
        a->ndim() != (f.columns == Columns::one ? 1 : 2))
      throw py::value_error(form);
    if (rows < 0) rows = a->shape(0);
    if (f.columns == Columns::points && points < 0) points = a->shape(1);
    const py::ssize_t columns =
        f.columns == Columns::terms ? total : f.columns == Columns::levels ? levels : points;
    if (a->shape(0) != rows || (f.columns != Columns::one && a->shape(1) != columns)) throw py::value_error(form);
    // Seen as bytes, a proper bool array has a maximum of 0 or 1; C++ may not read any other value
    // as a bool. The size is tested first because NumPy's max raises on an empty array.
    if (f.kind == 'b' && a->size() > 0 && np.attr("asarray")(*a).attr("view")("u1").attr("max")().cast<int>() > 1)
      throw py::value_error(form);
  }
  freeze(b);
  return b;
}

// Comparing bytes lets the NaN of unfitted levels equal itself, which a comparison of values would
// not; it also tells 0.0 from -0.0.
bool same_arrays(const Batch& a, const Batch& b) {
  const py::tuple x = batch_state(a), y = batch_state(b);
  if (!x[0].equal(y[0])) return false;
  for (std::size_t k = 1; k < x.size(); ++k) {
    // dtype and shape are compared before the bytes, since a 2 x 3 and a 3 x 2 array can hold the
    // same bytes.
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
(kind 'CURVE', as CurveError: its reason in message, its first bad point in
point, numbered from 1, 0 where the fault is not one point's), and the math
error's number (6201, 6202, 6203) for a failed one in the program's frame,
with its function ('exp', 'log', 'sqrt'), kind ('DOMAIN', 'SING',
'OVERFLOW'), level, point, message and hint (as MathError.hint). Each is ''
or 0 where it does not apply.)");
  // def_readonly stops an attribute from being replaced, not an array from being written to; that
  // part rests on freeze().
  cls.def_readonly("terms", &Batch::terms)
      .def_readonly("exponents", &Batch::exponents)
      .def_readonly("constrained", &Batch::constrained)
      .def_readonly("errors", &Batch::errors)
      .def_readonly("max_differences", &Batch::max_differences)
      .def_readonly("iterations", &Batch::iterations)
      .def_readonly("figures", &Batch::figures)
      .def_readonly("converged", &Batch::converged)
      .def_readonly("chosen", &Batch::chosen)
      .def_readonly("excluded", &Batch::excluded)
      .def_readonly("ok", &Batch::ok)
      .def_readonly("status", &Batch::status)
      .def_readonly("function", &Batch::function)
      .def_readonly("kind", &Batch::kind)
      .def_readonly("level", &Batch::level)
      .def_readonly("point", &Batch::point)
      .def_readonly("message", &Batch::message)
      .def_readonly("hint", &Batch::hint)
      .def(
          "exponents_of",
          [](const Batch& b, int m) {
            // The level is checked before terms is indexed with m - 1, so that 0 or a negative m
            // raises IndexError too.
            const auto levels = static_cast<int>(b.terms.size());
            if (m < 1 || m > levels)
              throw py::index_error("level " + std::to_string(m) + " is not in the batch (levels 1 to " +
                                    std::to_string(levels) + ")");
            // The columns of the earlier levels are added up: with terms (1, 2, 3), level 3 starts
            // at column 3 and the slice is 3 to 6. Plain slices give a view, so no exponents are
            // copied.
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
        // comparing with an unrelated object gives False and no error.
        if (!py::isinstance<Batch>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(same_arrays(a, b.cast<const Batch&>()));
      });
  // Reading a state goes through all the checks of batch_from_state and ends with frozen arrays,
  // as in a batch that fit_many made.
  pickle_by_state(cls, &batch_state, &batch_from_state);

  m.def(
      "fit_many",
      [](py::handle amounts, py::handle transmissions, py::handle threads, py::object progress, py::object terms,
         py::object quadrature, py::object tolerance, py::object measure, py::object frame) {
        // The settings are passed on by position, so their order in the braces must stay that of
        // the SettingsArgs members.
        return fit_many(amounts, transmissions, threads, std::move(progress),
                        {terms, quadrature, tolerance, measure, frame});
      },
      py::arg("amounts"), py::arg("transmissions"), py::arg("threads") = py::none(),
      py::arg("progress") = py::none(), py::kw_only(), py::arg("terms") = py::none(),
      py::arg("quadrature") = "gauss-legendre", py::arg("tolerance") = py::none(), py::arg("measure") = "error",
      py::arg("frame") = "general",
      R"(fit_many(amounts, transmissions, threads=None, progress=None, *, terms=None, quadrature='gauss-legendre', tolerance=None, measure='error', frame='general')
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
terms, quadrature, tolerance, measure, frame: as for fit(), checked once
before any curve is fitted.
A curve that fails or is refused has its error in the Batch; it never stops
the others. The results are bit-identical to fit() curve by curve, whatever
the number of threads.)");
}

}  // namespace expfit_python
