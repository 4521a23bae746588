// The extension module expfit._expfit: the fitter's API over NumPy arrays, and
// the program's own list-directed reader of transmission tables.

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errtext.h"
#include "expfit/expfit.h"
#include "fullpath.h"
#include "hints.h"
#include "linesource.h"
#include "listread.h"
#include "showline.h"

namespace py = pybind11;

namespace {

constexpr int NPTS = expfit::point_count;
constexpr int NLEV = expfit::level_count;
constexpr int NTERM = expfit::total_terms;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string ShapeOf(const py::array& a) { return py::str(a.attr("shape")); }

// `obj` as a C-contiguous, aligned array of native doubles, a copy where it
// is not one already (a view into a byte buffer, another byte order). Only
// integers and reals are taken: NumPy would turn booleans into 0 and 1 and
// drop the imaginary part of a complex number without a word.
Doubles RealArray(py::handle obj, const std::string& name) {
  py::array a;
  try {
    a = py::module_::import("numpy").attr("asarray")(obj);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(name + " must be a rectangular array of real numbers: " +
                          std::string(py::str(e.value())));
  }
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    const std::string got = a.ndim() == 0 && !py::isinstance<py::array>(obj)
                                ? std::string(py::str(obj.get_type().attr("__name__")))
                                : "an array of dtype " + std::string(py::str(a.dtype()));
    throw py::type_error(name + " must be real numbers, got " + got);
  }
  return py::cast<Doubles>(py::module_::import("numpy").attr("require")(a, "float64", py::make_tuple("C", "A")));
}

// NumPy turns a masked array into its values, masked ones included: a fit of
// them would pass for a fit of the curve.
void RefuseMasked(py::handle obj, const std::string& name) {
  py::module_ ma = py::module_::import("numpy.ma");
  if (py::isinstance(obj, ma.attr("MaskedArray")) && py::cast<bool>(ma.attr("is_masked")(obj)))
    throw py::value_error(name + " has masked values: the fit needs every point, all 60 of a curve");
}

// The 60 values of one curve.
std::array<double, NPTS> Curve(py::handle obj, const std::string& name) {
  RefuseMasked(obj, name);
  const Doubles a = RealArray(obj, name);
  if (a.ndim() != 1 || a.shape(0) != NPTS)
    throw py::value_error(name + " must have shape (60,), got " + ShapeOf(a));
  std::array<double, NPTS> v{};
  for (int i = 0; i < NPTS; ++i) v[i] = a.data()[i];
  return v;
}

// A NumPy array that shows `n` doubles at `p` without copying them and keeps
// `owner`, the object holding them, alive. Read-only: the values are results.
py::array ReadOnly(const double* p, std::size_t n, py::handle owner) {
  py::array_t<double> a({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(double))}, p, owner);
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// The values of `a` in memory of their own that no one can write to: an
// array owning its memory can be made writeable again, one over immutable
// bytes cannot.
py::array Frozen(const py::array& a) {
  return py::module_::import("numpy").attr("frombuffer")(a.attr("tobytes")(), a.dtype()).attr("reshape")(
      a.attr("shape"));
}

// The same values in an array of their own, read-only for good (as Frozen).
py::array ReadOnlyCopy(const double* p, std::size_t n) {
  const py::bytes bytes(reinterpret_cast<const char*>(p), n * sizeof(double));
  return py::module_::import("numpy").attr("frombuffer")(bytes, py::dtype::of<double>());
}

// A summary figure as a float: NaN where the level has none, so that no
// sentinel reaches Python.
double FigureValue(const expfit::Level& L) {
  const auto figure = L.figure_if_finite();
  return figure ? static_cast<double>(*figure) : NAN;
}

py::array Figures(const expfit::Fit& f) {
  std::array<double, NLEV> v{};
  for (int m = 0; m < NLEV; ++m) v[m] = FigureValue(f.levels()[m]);
  return ReadOnlyCopy(v.data(), NLEV);
}

// The five figures as plain Python values, None where a level has none.
py::list FigureList(const expfit::Fit& f) {
  py::list l;
  for (const expfit::Level& L : f.levels()) l.append(py::cast(L.figure_if_finite()));
  return l;
}

py::object Model(const expfit::Level& L, py::handle u) {
  const Doubles a = RealArray(u, "u");
  if (a.ndim() == 0) return py::float_(L.transmission(*a.data()));
  py::array_t<double> T(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  const double* in = a.data();
  double* out = T.mutable_data();
  // In blocks without the GIL, with a look at the signals between them: a
  // long input takes seconds.
  constexpr py::ssize_t BLOCK = 1 << 16;
  for (py::ssize_t i = 0; i < a.size(); i += BLOCK) {
    const py::ssize_t end = std::min(a.size(), i + BLOCK);
    {
      py::gil_scoped_release nogil;
      for (py::ssize_t k = i; k < end; ++k) out[k] = L.transmission(in[k]);
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return T;
}

py::dict LevelDict(const expfit::Level& L) {
  py::list exponents, weights;
  for (double k : L.exponents()) exponents.append(k);
  for (double w : L.weights()) weights.append(w);
  py::dict d;
  d["level"] = L.number();
  d["terms"] = L.terms();
  d["exponents"] = exponents;
  d["weights"] = weights;
  d["error"] = L.error();
  d["iterations"] = L.iterations();
  d["figure"] = py::cast(L.figure_if_finite());
  return d;
}

std::string LevelRepr(const expfit::Level& L) {
  char error[32];
  std::snprintf(error, sizeof error, "%.6g", L.error());
  return "<expfit.Level " + std::to_string(L.number()) + ": " + std::to_string(L.terms()) +
         (L.terms() == 1 ? " term" : " terms") + ", error " + error + ", " + std::to_string(L.iterations()) +
         " iterations>";
}

py::object ErrorClass(const char* name) { return py::module_::import("expfit.errors").attr(name); }

// A Python str from bytes of the file system's encoding, as os.fsdecode
// gives it: a path need not be UTF-8.
py::str FsText(const std::string& s) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

[[noreturn]] void RaiseOSError(int err, py::handle filename) {
  errno = err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  throw py::error_already_set();
}

// A Python MathError for `e`, with `hint` (None when empty).
[[noreturn]] void RaiseMathError(const expfit::MathError& e, const std::string& hint) {
  py::object cls = ErrorClass("MathError");
  py::object exc = cls(e.what(), e.function(), e.kind(), e.number(), e.level(), e.point(),
                       hint.empty() ? py::object(py::none()) : py::object(py::str(hint)));
  PyErr_SetObject(cls.ptr(), exc.ptr());
  throw py::error_already_set();
}

// The program's message of an input fault, its text filled in with unit 17
// and the path, followed by where in the file the fault stands.
std::string InputMessage(const INPUTERR& e, int pair, const std::string& path) {
  const std::string msg = ERRMESSAGE(e.number, UNITIN, path);
  switch (e.number) {
    case 24: return msg + ", at the end of the file, reading pair " + std::to_string(pair);
    case 22:
    case 39: return msg + ", reading line " + std::to_string(e.line);
    default: return msg + ", at line " + std::to_string(e.line) + ": " + SHOWLINE(e.text);
  }
}

// A signal's handler raised an exception (KeyboardInterrupt for control-C),
// left set in the thread for when the GIL is back.
struct Interrupted {};

// Runs the signal handlers, as the interpreter does between its own steps;
// only the main thread has any to run.
void CheckSignals() {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

// The lines of a file for read(), read without the GIL. A look at the
// signals before each read call lets control-C end a read from a FIFO or a
// pipe whose writer is idle (the call ends with EINTR) or from an endless
// device, which fills the line until memory runs out.
class InterruptibleLines final : public LINESOURCE {
 public:
  explicit InterruptibleLines(int fd) : fd_(fd) {}

 protected:
  long READ(char* buf, std::size_t size) override {
    for (;;) {
      CheckSignals();
      const ssize_t n = read(fd_, buf, size);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  }

 private:
  int fd_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

py::tuple Read(py::handle path) {
  py::module_ os = py::module_::import("os");
  py::object name;
  try {
    name = os.attr("fspath")(path);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error("path must be a str, bytes or os.PathLike, got " +
                         std::string(py::str(path.get_type().attr("__name__"))));
  }
  const std::string bytes = py::bytes(os.attr("fsencode")(name));
  if (bytes.find('\0') != std::string::npos) throw py::value_error("path must not contain a NUL byte");

  // Opened for reading only: unlike the program, read() never creates the
  // file, and a missing or unreadable file is the system's error. Opening a
  // FIFO waits for its writer, without holding the GIL; a signal ends the
  // wait with EINTR, and the opening goes on unless its handler raised.
  int fd, err;
  for (;;) {
    {
      py::gil_scoped_release nogil;
      fd = open(bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      err = errno;
    }
    if (fd >= 0 || err != EINTR) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (fd < 0) RaiseOSError(err, path);
  Descriptor file(fd);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) RaiseOSError(EISDIR, path);

  // Items the file leaves without a value keep their zero, as in the program.
  std::array<double, NPTS> amount{}, transmission{};
  std::optional<INPUTERR> fault;
  std::string hint;
  int pair = 1;
  try {
    py::gil_scoped_release nogil;
    auto src = std::make_unique<InterruptibleLines>(fd);
    auto clues = std::make_unique<TABLECLUES>();
    try {
      for (; pair <= NPTS; ++pair)
        clues->NOTE(pair, READPAIR(*src, amount[pair - 1], transmission[pair - 1]), *src);
    } catch (const INPUTERR& e) {
      fault = e;
      hint = clues->INPUTHINT(e, pair, *src);
    }
  } catch (const Interrupted&) {
    // The line read so far is given back by now.
    throw py::error_already_set();
  }
  if (fault) {
    py::object cls = ErrorClass("InputError");
    py::object text = py::bytes(fault->text).attr("decode")("utf-8", "backslashreplace");
    py::object exc = cls(FsText(InputMessage(*fault, pair, FULLPATH(bytes))), fault->number, fault->line, text,
                         pair, path, hint.empty() ? py::object(py::none()) : py::object(FsText(hint)));
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
  }
  return py::make_tuple(ReadOnlyCopy(amount.data(), NPTS), ReadOnlyCopy(transmission.data(), NPTS));
}

expfit::Fit Fit(py::handle amount, py::handle transmission) {
  const auto u = Curve(amount, "amount");
  const auto t = Curve(transmission, "transmission");
  try {
    py::gil_scoped_release nogil;
    return expfit::fit(u, t);
  } catch (const expfit::MathError& e) {
    // The hint from the values alone: the arrays have no lines.
    RaiseMathError(e, TABLECLUES().MATHHINT(e.function(), e.level(), e.point(), u, t));
  }
}

// What fit_many gives: one row per curve.
struct Batch {
  py::array exponents, errors, iterations, figures, ok, status, level, point, function, kind, message, hint;
  py::ssize_t size = 0;
};

// The arrays of a batch made read-only for good.
void Freeze(Batch& b) {
  for (py::array* a : {&b.exponents, &b.errors, &b.iterations, &b.figures, &b.ok, &b.status, &b.level,
                       &b.point, &b.function, &b.kind, &b.message, &b.hint})
    *a = Frozen(*a);
}

// "<expfit.Batch of 500 curves, 3 failed: 17, 203, 411>", the first few
// failed curves by index.
std::string BatchRepr(const Batch& b) {
  constexpr std::size_t SHOWN = 10;
  const auto ok = b.ok.unchecked<bool, 1>();
  std::vector<py::ssize_t> failed;
  for (py::ssize_t c = 0; c < b.size; ++c)
    if (!ok(c)) failed.push_back(c);
  std::string s = "<expfit.Batch of " + std::to_string(b.size) + (b.size == 1 ? " curve" : " curves");
  if (failed.empty()) return s + ", none failed>";
  s += ", " + std::to_string(failed.size()) + " failed: ";
  for (std::size_t k = 0; k < failed.size() && k < SHOWN; ++k) s += (k > 0 ? ", " : "") + std::to_string(failed[k]);
  if (failed.size() > SHOWN) s += ", ...";
  return s + ">";
}

unsigned Threads(py::handle threads) {
  if (threads.is_none()) return 0;
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
    throw py::type_error("threads must be an int or None, got " +
                         std::string(py::str(threads.get_type().attr("__name__"))));
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && n < 1))
    throw py::value_error("threads must be at least 1, got " + std::string(py::str(threads)));
  // More threads than curves are never started.
  return overflow > 0 || n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
}

Batch FitMany(py::handle amounts, py::handle transmissions, py::handle threads, py::object progress) {
  const Doubles U = RealArray(amounts, "amounts");
  if (U.ndim() != 2 || U.shape(1) != NPTS)
    throw py::value_error("amounts must have shape (n, 60), got " + ShapeOf(U));
  const Doubles T = RealArray(transmissions, "transmissions");
  if (T.ndim() != 2 || T.shape(0) != U.shape(0) || T.shape(1) != NPTS)
    throw py::value_error("transmissions must have the shape of amounts, " + ShapeOf(U) + ", got " + ShapeOf(T));
  const unsigned nthreads = Threads(threads);
  RefuseMasked(amounts, "amounts");
  RefuseMasked(transmissions, "transmissions");
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be callable or None");

  const py::ssize_t n = U.shape(0);
  std::vector<expfit::Curve> curves(static_cast<std::size_t>(n));
  for (py::ssize_t c = 0; c < n; ++c) {
    std::copy(U.data(c, 0), U.data(c, 0) + NPTS, curves[c].amount.begin());
    std::copy(T.data(c, 0), T.data(c, 0) + NPTS, curves[c].transmission.begin());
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
    outcomes = expfit::fit_many(curves, nthreads, report);
  }

  Batch b;
  b.size = n;
  py::array_t<double> exponents({n, static_cast<py::ssize_t>(NTERM)});
  py::array_t<double> errors({n, static_cast<py::ssize_t>(NLEV)});
  py::array_t<double> iterations({n, static_cast<py::ssize_t>(NLEV)});
  py::array_t<double> figures({n, static_cast<py::ssize_t>(NLEV)});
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
      for (int j = 0; j < NTERM; ++j) K(c, j) = f->exponents()[j];
      for (int m = 0; m < NLEV; ++m) {
        const expfit::Level& lv = f->levels()[m];
        E(c, m) = lv.error();
        I(c, m) = lv.iterations();
        F(c, m) = FigureValue(lv);
      }
      O(c) = true;
      S(c) = L(c) = P(c) = 0;
      function.append("");
      kind.append("");
      message.append("");
      hint.append("");
    } else {
      const auto& e = std::get<expfit::MathError>(o);
      for (int j = 0; j < NTERM; ++j) K(c, j) = NAN;
      for (int m = 0; m < NLEV; ++m) E(c, m) = I(c, m) = F(c, m) = NAN;
      O(c) = false;
      S(c) = e.number();
      L(c) = e.level();
      P(c) = e.point();
      function.append(e.function());
      kind.append(e.kind());
      message.append(e.what());
      hint.append(TABLECLUES().MATHHINT(e.function(), e.level(), e.point(), curves[c].amount,
                                        curves[c].transmission));
    }
  }
  py::module_ np = py::module_::import("numpy");
  auto Text = [&np](const py::list& l) { return py::array(np.attr("array")(l, py::arg("dtype") = "U")); };
  b.exponents = exponents;
  b.errors = errors;
  b.iterations = iterations;
  b.figures = figures;
  b.ok = ok;
  b.status = status;
  b.level = level;
  b.point = point;
  b.function = Text(function);
  b.kind = Text(kind);
  b.message = Text(message);
  b.hint = Text(hint);
  Freeze(b);
  return b;
}

// What a Fit, a Level and a Batch hold, for pickling and comparing. A level
// is (number, exponents, error, iterations); the rest follows from them.
py::tuple LevelState(const expfit::Level& L) {
  py::tuple exponents(L.terms());
  for (int j = 0; j < L.terms(); ++j) exponents[j] = L.exponents()[j];
  return py::make_tuple(L.number(), exponents, L.error(), L.iterations());
}

expfit::Level LevelFromState(const py::tuple& t) {
  if (t.size() != 4) throw py::value_error("a Level's state is (number, exponents, error, iterations)");
  const auto exponents = py::cast<std::vector<double>>(t[1]);
  try {
    return expfit::Level(py::cast<int>(t[0]), exponents, py::cast<double>(t[2]), py::cast<int>(t[3]));
  } catch (const std::logic_error& e) {
    throw py::value_error(e.what());
  }
}

py::tuple FitState(const expfit::Fit& f) {
  py::tuple t(NLEV);
  for (int m = 0; m < NLEV; ++m) t[m] = LevelState(f.levels()[m]);
  return t;
}

expfit::Fit FitFromState(const py::tuple& t) {
  if (t.size() != NLEV) throw py::value_error("a Fit's state is the states of its five levels");
  auto level = [&t](int m) { return LevelFromState(py::cast<py::tuple>(t[m])); };
  try {
    return expfit::Fit({level(0), level(1), level(2), level(3), level(4)});
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// Bit for bit, as the fits are: -0.0 differs from 0.0.
bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool SameLevel(const expfit::Level& a, const expfit::Level& b) {
  return a.number() == b.number() && a.iterations() == b.iterations() && SameBits(a.error(), b.error()) &&
         std::equal(a.exponents().begin(), a.exponents().end(), b.exponents().begin(), b.exponents().end(),
                    SameBits);
}

bool SameFit(const expfit::Fit& a, const expfit::Fit& b) {
  return std::equal(a.levels().begin(), a.levels().end(), b.levels().begin(), SameLevel);
}

py::tuple BatchState(const Batch& b) {
  return py::make_tuple(b.exponents, b.errors, b.iterations, b.figures, b.ok, b.status, b.level, b.point,
                        b.function, b.kind, b.message, b.hint);
}

Batch BatchFromState(const py::tuple& t) {
  if (t.size() != 12) throw py::value_error("a Batch's state is its twelve arrays");
  Batch b;
  py::array* arrays[] = {&b.exponents, &b.errors, &b.iterations, &b.figures, &b.ok,      &b.status,
                         &b.level,     &b.point,  &b.function,   &b.kind,    &b.message, &b.hint};
  for (std::size_t k = 0; k < 12; ++k) *arrays[k] = py::array::ensure(t[k]);
  b.size = b.status.ndim() == 1 ? b.status.shape(0) : 0;
  Freeze(b);
  return b;
}

bool SameArrays(const Batch& a, const Batch& b) {
  const py::tuple x = BatchState(a), y = BatchState(b);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const py::array p = x[k], q = y[k];
    if (!p.dtype().equal(q.dtype()) || !p.attr("shape").equal(q.attr("shape")) ||
        !p.attr("tobytes")().equal(q.attr("tobytes")()))
      return false;
  }
  return true;
}

}  // namespace

PYBIND11_MODULE(_expfit, m) {
  m.doc() = "The fitter and reader of kabsmain; use the package expfit.";

  // pybind11 finds NumPy's C API on first use and keeps it in function-local
  // statics. The first use is made here, while the module is imported: made
  // later by two threads at once, one would wait for the static holding the
  // GIL while the other, initializing it, waits for the GIL.
  py::array_t<double>(0);
  py::array_t<std::int32_t>(0);
  py::array_t<bool>(0);

  py::class_<expfit::Level>(m, "Level", R"(One term level of a fit: 1, 2, 4, 8 or 16 terms.

The model is T(u) = sum of weights[j] * exp(-exponents[j] * u).)")
      .def_property_readonly("number", &expfit::Level::number, "The level, 1 to 5.")
      .def_property_readonly("terms", &expfit::Level::terms, "Terms of the level: 1, 2, 4, 8 or 16.")
      .def_property_readonly(
          "exponents",
          [](py::object self) {
            const auto& L = self.cast<const expfit::Level&>();
            return ReadOnly(L.exponents().data(), L.exponents().size(), self);
          },
          "The fitted absorption coefficients, ascending (read-only array).")
      .def_property_readonly(
          "weights",
          [](py::object self) {
            const auto& L = self.cast<const expfit::Level&>();
            return ReadOnly(L.weights().data(), L.weights().size(), self);
          },
          "The fixed Gauss-Legendre weights of the terms on [0, 1] (read-only array).")
      .def_property_readonly("error", &expfit::Level::error,
                             "The fit error: the square root of the mean over the 60 points of\n"
                             "(model - measured)**2 / measured; inf after a zero transmission.")
      .def_property_readonly("iterations", &expfit::Level::iterations,
                             "Refinement iterations run, 10 to 100.")
      .def_property_readonly("figure", &expfit::Level::figure_if_finite,
                             "The summary figure: error / sqrt(30) in units of 1E-4, rounded, an int;\n"
                             "None for an infinite error and a figure beyond the 32-bit range\n"
                             "(kabsmain prints *****).")
      .def("model", &Model, py::arg("u"),
           "The model transmission at absorber amount u: a float for a number, an\n"
           "array of u's shape for an array.")
      .def("__repr__", &LevelRepr)
      .def("__eq__", [](const expfit::Level& a, py::handle b) -> py::object {
        if (!py::isinstance<expfit::Level>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(SameLevel(a, b.cast<const expfit::Level&>()));
      })
      .def("__hash__", [](const expfit::Level& L) { return py::hash(LevelState(L)); })
      .def(py::pickle(&LevelState, &LevelFromState));

  py::class_<expfit::Fit>(m, "Fit",
                          "The fit of one curve at all five term levels.\n\n"
                          "Fits and levels pickle and copy, and compare equal when they hold the\n"
                          "same bits.")
      .def_property_readonly(
          "levels",
          [](py::object self) {
            const auto& f = self.cast<const expfit::Fit&>();
            py::tuple t(NLEV);
            for (int k = 0; k < NLEV; ++k)
              t[k] = py::cast(&f.levels()[k], py::return_value_policy::reference_internal, self);
            return t;
          },
          "The five levels, 1 term first.")
      .def_property_readonly(
          "exponents",
          [](py::object self) {
            const auto& f = self.cast<const expfit::Fit&>();
            return ReadOnly(f.exponents().data(), NTERM, self);
          },
          "The 31 exponents of all levels in one array, ordered as weights().")
      .def_property_readonly("figures", &Figures,
                             "The five summary figures, as kabsmain prints them, in a read-only array\n"
                             "of floats: NaN where a level has no figure (see Level.figure).")
      .def(
          "to_dict",
          [](const expfit::Fit& f) {
            py::list levels;
            for (const expfit::Level& L : f.levels()) levels.append(LevelDict(L));
            py::dict d;
            d["figures"] = FigureList(f);
            d["levels"] = levels;
            return d;
          },
          "The fit as plain Python values: {'figures': [...], 'levels': [{'level',\n"
          "'terms', 'exponents', 'weights', 'error', 'iterations', 'figure'}, ...]};\n"
          "a figure without a value is None.")
      .def("__repr__", [](const expfit::Fit& f) {
        return "<expfit.Fit figures " + std::string(py::str(FigureList(f))) + ">";
      })
      .def("__eq__", [](const expfit::Fit& a, py::handle b) -> py::object {
        if (!py::isinstance<expfit::Fit>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(SameFit(a, b.cast<const expfit::Fit&>()));
      })
      .def("__hash__", [](const expfit::Fit& f) { return py::hash(FitState(f)); })
      .def(py::pickle(&FitState, &FitFromState));

  py::class_<Batch>(m, "Batch", R"(What fit_many gives, one row per curve, as read-only NumPy arrays.

Batches pickle and copy, and compare equal when their arrays hold the same
bits.

ok (n,) is True for a fitted curve and False for one that failed. exponents
(n, 31), errors, iterations and figures (n, 5) are floats, all NaN for a
curve that failed; a figure is NaN also where a level has none (an infinite
error, a figure beyond the 32-bit range). status (n,) is 0 for a fitted
curve and the math error's number (6201, 6202, 6203) for a failed one, with
its function ('exp', 'log', 'sqrt'), kind ('DOMAIN', 'SING', 'OVERFLOW'),
level, point, message and hint (as MathError.hint, '' when there is none);
they are '' and 0 for a fitted curve.)")
      .def_readonly("exponents", &Batch::exponents)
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
      .def("__repr__", &BatchRepr)
      .def("__eq__",
           [](const Batch& a, py::handle b) -> py::object {
             if (!py::isinstance<Batch>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(SameArrays(a, b.cast<const Batch&>()));
           })
      .def(py::pickle(&BatchState, &BatchFromState));

  m.def("fit", &Fit, py::arg("amount"), py::arg("transmission"),
        R"(Fits one curve at all five levels.

amount: the 60 absorber amounts, ascending, the smallest first.
transmission: their 60 transmissions, in (0, 1].
The values are taken as they stand, unchecked. Raises MathError where an
elementary function fails, with a hint where the values tell the cause (a
transmission of zero or below at the failing point, amounts out of order),
TypeError or ValueError for arguments that are not
60 real numbers each.)");

  m.def("fit_many", &FitMany, py::arg("amounts"), py::arg("transmissions"), py::arg("threads") = py::none(),
        py::arg("progress") = py::none(),
        R"(Fits many curves on threads, without holding the GIL.

amounts, transmissions: arrays of shape (n, 60), one curve per row.
threads: threads to use, at least 1; None for one per hardware thread. At
most min(threads, n, 4 x hardware threads) are started; when the system
gives fewer, those that started fit the whole batch.
progress: None or a callable progress(done, total), called on the calling
thread after each curve; an exception from it stops the batch and is raised.
Returns a Batch. A curve whose fit fails has its math error in the Batch; it
never stops the others. The results are bit-identical to fit() curve by
curve, whatever the number of threads.)");

  m.def("read", &Read, py::arg("path"),
        R"(Reads a transmission table the way kabsmain reads methane_trans.dat.

Returns (amount, transmission): two arrays of the first 60 pairs of the file,
read by list-directed input, each pair starting on a new line. Raises
InputError with the error number, line and text of a fault in the file, and
a hint where the file tells the cause (an empty file, decimal commas). The
file is opened for reading only and never created: an absent file raises
FileNotFoundError, and any other refused opening its OSError.)");

  m.def(
      "weights",
      [](std::optional<int> level) {
        if (!level) return ReadOnlyCopy(expfit::weights().data(), NTERM);
        const auto w = expfit::weights(*level);
        return ReadOnlyCopy(w.data(), w.size());
      },
      py::arg("level") = py::none(),
      "The fixed weights: all 31 of the five levels in one array, or those of\n"
      "level 1 to 5 alone.");

  m.def(
      "nodes",
      [](std::optional<int> level) {
        if (!level) return ReadOnlyCopy(expfit::nodes().data(), NTERM);
        const auto g = expfit::nodes(*level);
        return ReadOnlyCopy(g.data(), g.size());
      },
      py::arg("level") = py::none(),
      "The Gauss-Legendre nodes on [0, 1] that the weights belong to, ordered\n"
      "as weights(): all 31 in one array, or those of level 1 to 5 alone. Read\n"
      "as a k-distribution, a level's exponents are k(g) at these g.");

  m.def("version", [] { return std::string(expfit::version()); }, "The version of the fitter library.");
}
