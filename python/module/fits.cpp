// Level, Fit, fit(), and the program's fixed weights and nodes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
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

// Turns Python arguments into the fitter's settings, curves and options, runs the fit without the
// GIL, and wraps the resulting Fit and its Levels as Python classes. The exponents, weights and
// samples of a Level are views that hold their owner, while arrays put together for a Fit are
// copies. Both classes reduce to nested tuples, which serve pickling and hashing, and the reverse
// functions check such a tuple before they build an object from it. Errors of the fitter become
// Python exceptions once the GIL is held again.
constexpr int total_terms = expfit::total_terms;

// One entry per level, in level order. A float array cannot hold None, so figure_value() puts NaN
// where a level has no figure. The vector ends with the call, so its values are copied out and not
// viewed.
py::array figures(const expfit::Fit& f) {
  std::vector<double> v;
  for (const expfit::Level& level : f.levels()) v.push_back(figure_value(level));
  return read_only_copy(v.data(), v.size());
}

// The figures as plain Python values, None where a level has none.
py::list figure_list(const expfit::Fit& f) {
  py::list l;
  // The cast of an empty optional, supplied by pybind11/stl.h, gives None; a figure becomes an
  // int.
  for (const expfit::Level& level : f.levels()) l.append(py::cast(level.figure_if_finite()));
  return l;
}

py::object transmission_at(const expfit::Level& level, py::handle u) {
  const Doubles a = real_array(u, "u");
  // An array of no dimensions still holds one value, and data() points at it. A plain Python
  // number arrives here the same way, through the asarray call of real_array().
  if (a.ndim() == 0) return py::float_(level.transmission(*a.data()));
  // The result takes the shape of the input and both are C-contiguous, so one flat index walks
  // them in step whatever the number of dimensions: a (2, 3) input is handled as six values, k
  // from 0 to 5.
  py::array_t<double> t(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  const double* in = a.data();
  double* out = t.mutable_data();
  // In blocks without the GIL, with a look at the signals between them: a
  // long input takes seconds.
  constexpr py::ssize_t block = 1 << 16;
  for (py::ssize_t i = 0; i < a.size(); i += block) {
    // The last block stops at the size: 100000 values run as 0 to 65536 and then 65536 to 100000.
    // An empty array never enters the loop.
    const py::ssize_t end = std::min(a.size(), i + block);
    {
      // The inner braces end the release before the signal check, which needs the GIL. Inside them
      // only raw pointers and the level are used, and no Python object may be touched.
      py::gil_scoped_release nogil;
      for (py::ssize_t k = i; k < end; ++k) out[k] = level.transmission(in[k]);
    }
    // A nonzero result means that a signal handler raised, KeyboardInterrupt after Ctrl-C for
    // example. The Python error is then already set, and throwing gives up the partly filled
    // array.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return t;
}

py::array constrained_array(const expfit::Level& level) {
  // The flags are copied one by one into a new array, not viewed as the exponents are. frozen()
  // then moves them into immutable bytes, so that a caller cannot make the array writeable again.
  py::array_t<bool> a(static_cast<py::ssize_t>(level.constrained().size()));
  for (std::size_t j = 0; j < level.constrained().size(); ++j) a.mutable_data()[j] = level.constrained()[j];
  return frozen(a);
}

py::list list_of(std::span<const double> v) {
  py::list l;
  for (double x : v) l.append(x);
  return l;
}

py::dict level_dict(const expfit::Level& level) {
  // The dict is built from Python lists, numbers and bools, with no NumPy value among them. An
  // infinite error stays a float inf, and only the figure turns into None. The stop, the start and
  // the worse flag are not among the keys.
  py::list constrained;
  for (bool c : level.constrained()) constrained.append(c);
  py::dict d;
  d["level"] = level.number();
  d["terms"] = level.terms();
  d["exponents"] = list_of(level.exponents());
  d["weights"] = list_of(level.weights());
  d["samples"] = list_of(level.samples());
  d["constrained"] = constrained;
  d["error"] = level.error();
  d["max_difference"] = level.max_difference();
  d["iterations"] = level.iterations();
  d["converged"] = level.converged();
  d["figure"] = py::cast(level.figure_if_finite());
  return d;
}

std::string level_repr(const expfit::Level& level) {
  // Six significant digits with sign, point and exponent stay well below 32 characters. A first
  // level of one term with an error of 0.00123456789 after 12 iterations reads: Level 1: 1 term,
  // error 0.00123457, 12 iterations.
  char error[32];
  std::snprintf(error, sizeof error, "%.6g", level.error());
  return "<expfit.Level " + std::to_string(level.number()) + ": " + std::to_string(level.terms()) +
         (level.terms() == 1 ? " term" : " terms") + ", error " + error + ", " +
         std::to_string(level.iterations()) + " iterations" + (level.converged() ? "" : ", not converged") + ">";
}

// A curve of fit(): one-dimensional, real, unmasked; the program's frame
// takes 60 points alone.
Doubles curve_arg(py::handle obj, const char* name, expfit::Frame frame) {
  // The masks are looked at first, because real_array() gives back plain doubles that no longer
  // show which values were masked.
  refuse_masked(obj, name);
  Doubles a = real_array(obj, name);
  // In the program's frame a wrong length and a wrong number of dimensions share this message. The
  // general frame accepts any length at this point, and a curve too short to fit is left to the
  // fitter.
  if (frame == expfit::Frame::program && (a.ndim() != 1 || a.shape(0) != expfit::point_count))
    throw py::value_error(std::string(name) + " must have shape (60,) in the program's frame, got " + shape_of(a));
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional, got shape " + shape_of(a));
  return a;
}

// The hint of a math error from the values alone (the arrays have no
// lines), for a curve of the program's length.
std::string math_hint(const expfit::MathError& e, std::span<const double> u, std::span<const double> t) {
  // This test must come before the calls of first(), which need at least 60 values in the span.
  // For any other length the hint is empty, and raise_math_error() passes that on as None.
  if (u.size() != expfit::point_count || t.size() != expfit::point_count) return {};
  return reader::TableClues().math_hint(e.function(), e.level(), e.point(), u.first<expfit::point_count>(),
                               t.first<expfit::point_count>());
}

// Names of the stops and starts, as Python shows them.
const char* stop_name(expfit::Stop s) {
  // These names are written into saved states as well as shown to the user, and stop_of() finds
  // the enumerator by comparing with them. A changed spelling would therefore make states saved
  // earlier unreadable.
  switch (s) {
    case expfit::Stop::converged:
      return "converged";
    case expfit::Stop::cap:
      return "cap";
    case expfit::Stop::stall:
      return "stall";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one is not handled.
  return "cap";
}

const char* start_name(expfit::Start s) {
  switch (s) {
    case expfit::Start::rule:
      return "rule";
    case expfit::Start::single:
      return "single";
    case expfit::Start::step:
      return "step";
    case expfit::Start::interpolated:
      return "interpolated";
    case expfit::Start::caller:
      return "caller";
  }
  return "rule";
}

expfit::Stop stop_of(const std::string& name) {
  // Going through stop_name() keeps each spelling in one place. A new Stop must join this list
  // too, or its states could be written but not read back.
  for (expfit::Stop s : {expfit::Stop::converged, expfit::Stop::cap, expfit::Stop::stall})
    if (name == stop_name(s)) return s;
  throw py::value_error("a Level's stop is 'converged', 'cap' or 'stall', got " + name);
}

expfit::Start start_of(const std::string& name) {
  // The same search as in stop_of(), with the same duty: a Start missing from this list is written
  // by level_state() and then refused here.
  for (expfit::Start s : {expfit::Start::rule, expfit::Start::single, expfit::Start::step,
                          expfit::Start::interpolated, expfit::Start::caller})
    if (name == start_name(s)) return s;
  throw py::value_error("a Level's start is 'rule', 'single', 'step', 'interpolated' or 'caller', got " + name);
}

// Exponents of every level in one flat list, from a flat array, a sequence
// of per-level arrays, or a Fit (its exponents).
std::vector<double> exponents_arg(py::handle obj, const char* name) {
  // A Fit gives its exponents as one flat list already, so it skips the array checks below.
  if (py::isinstance<expfit::Fit>(obj)) return obj.cast<const expfit::Fit&>().exponents();
  // Checks and copies one one-dimensional array, which is either a single level's exponents or the
  // whole flat list. The copy lets the caller change or drop the array afterwards.
  auto flat = [&](py::handle h) {
    refuse_masked(h, name);
    const Doubles a = real_array(h, name);
    if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional per level, got shape " + shape_of(a));
    return std::vector<double>(a.data(), a.data() + a.size());
  };
  if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
    // Nested means that the sequence has items and that each is a list, tuple or array: [[1.0],
    // [0.5, 2.0]] becomes 1.0, 0.5, 2.0, while [1.0, 0.5, 2.0] goes to flat() whole. A mix such as
    // [1.0, [2.0]] goes there too and is refused, and an empty list gives no exponents.
    bool nested = seq.size() > 0;
    for (py::handle item : seq) nested = nested && (py::isinstance<py::list>(item) || py::isinstance<py::tuple>(item) ||
                                                    py::isinstance<py::array>(item));
    if (nested) {
      std::vector<double> all;
      for (py::handle item : seq) {
        const std::vector<double> v = flat(item);
        // The borders between levels are dropped here, so the items must come in the order of the
        // levels.
        all.insert(all.end(), v.begin(), v.end());
      }
      return all;
    }
  }
  // A two-dimensional NumPy array is neither list nor tuple, so it arrives here undivided and is
  // refused for its shape.
  return flat(obj);
}

// The curve's options of fit(): start (exponents, per-level arrays, a Fit
// or a callable k(g)), bounds (a pair lower, upper of exponents) and point
// weights.
expfit::CurveOptions options_arg(py::object start, py::object bounds, py::object point_weights,
                                 std::size_t points) {
  // A field that no argument sets keeps its default, so a call with none of the three returns the
  // options as constructed. fit() relies on this when it asks whether they are empty.
  expfit::CurveOptions o;
  if (!start.is_none()) {
    if (PyCallable_Check(start.ptr()) && !py::isinstance<expfit::Fit>(start)) {
      // Called under the GIL, from the fitting thread that holds it.
      o.start_kg = [start](double g) {
        // fit() releases the GIL around the fitter, so the GIL has to be taken back before any
        // Python object is used.
        py::gil_scoped_acquire gil;
        try {
          return start(g).cast<double>();
        } catch (const py::cast_error&) {
          // Only a result that does not convert to double is turned into a CurveError, and it
          // names no point of the curve. An exception raised by the callable itself is not caught
          // here.
          throw expfit::CurveError("the start k(g) must return a number", std::nullopt);
        }
      };
    } else {
      o.start = exponents_arg(start, "start");
    }
  }
  if (!bounds.is_none()) {
    // The pair is split before its items are read. An item of None leaves its vector empty, so one
    // side can be bounded without the other.
    const auto [lower, upper] = bounds_pair(bounds, "exponents");
    if (!lower.is_none()) o.lower = exponents_arg(lower, "bounds[0]");
    if (!upper.is_none()) o.upper = exponents_arg(upper, "bounds[1]");
  }
  if (!point_weights.is_none()) {
    refuse_masked(point_weights, "point_weights");
    const Doubles a = real_array(point_weights, "point_weights");
    // The count is that of the curve as given, before any saturated reading is left out, so weight
    // i belongs to amount i. The dimensions are tested as well, since a (60, 1) array has 60
    // values too.
    if (a.ndim() != 1 || static_cast<std::size_t>(a.size()) != points)
      throw py::value_error("point_weights must have the shape of amount, (" + std::to_string(points) + ",), got " +
                            shape_of(a));
    o.point_weights.assign(a.data(), a.data() + a.size());
  }
  return o;
}

expfit::Fit fit(py::handle amount, py::handle transmission, const SettingsArgs& args, py::object start,
                py::object bounds, py::object point_weights) {
  // The settings come first because their frame decides which lengths curve_arg() accepts.
  const expfit::Settings settings = settings_arg(args);
  const Doubles u = curve_arg(amount, "amount", settings.frame);
  const Doubles t = curve_arg(transmission, "transmission", settings.frame);
  // curve_arg() has already made sure of one dimension each, so comparing the first extents
  // compares the whole shapes: 50 amounts with 49 transmissions end here.
  if (u.shape(0) != t.shape(0))
    throw py::value_error("transmission must have the shape of amount, " + shape_of(u) + ", got " + shape_of(t));
  // The spans only borrow the doubles. The arrays u and t own or hold them until the function
  // returns, which covers both the fit and the hint made from the same values after a failure.
  const std::span<const double> us(u.data(), static_cast<std::size_t>(u.size()));
  const std::span<const double> ts(t.data(), static_cast<std::size_t>(t.size()));
  const expfit::CurveOptions options = options_arg(start, bounds, point_weights, us.size());
  // The built options are tested and not the arguments, so bounds=(None, None), which sets
  // nothing, passes in the program's frame.
  if (settings.frame == expfit::Frame::program && !options.empty())
    throw py::value_error("frame='program' fits as kabsmain does: leave start, bounds and point_weights out");
  try {
    // Other Python threads can run during the fit. The release ends when the try block is left, by
    // return or by exception, so the handlers below hold the GIL again, as they must to create
    // Python objects.
    py::gil_scoped_release nogil;
    return expfit::fit(us, ts, settings, options);
  } catch (const expfit::MathError& e) {
    raise_math_error(e, math_hint(e, us, ts));
  } catch (const expfit::CurveError& e) {
    raise_curve_error(e);
  }
}

// What a Fit and a Level hold, for pickling and comparing.
py::tuple level_state(const expfit::Level& level) {
  // The twelve items are read back by position in level_from_state(), so their order is fixed;
  // stop, start and worse stand last because a state of nine items ends before them. Everything is
  // a tuple or a plain value, since __hash__ hashes this state and a list cannot be hashed. The
  // flags are stored as real bools, which the reader insists on.
  py::tuple constrained(level.constrained().size());
  for (std::size_t j = 0; j < level.constrained().size(); ++j) constrained[j] = py::bool_(level.constrained()[j]);
  auto tuple_of = [](std::span<const double> v) { return py::tuple(list_of(v)); };
  return py::make_tuple(level.number(), tuple_of(level.exponents()), tuple_of(level.weights()),
                        tuple_of(level.samples()), level.error(), level.max_difference(), level.iterations(),
                        level.converged(), constrained, stop_name(level.stop()), start_name(level.start()),
                        level.worse());
}

constexpr const char* level_form =
    "a Level's state is (number, exponents, weights, samples, error, max_difference, iterations, converged, "
    "constrained, stop, start, worse), or its first nine of version 3.0";

expfit::Level level_from_state(const py::tuple& t) {
  // Items 0 to 8 mean the same in both sizes, so the size alone tells whether items 9 to 11 may be
  // read.
  if (t.size() != 9 && t.size() != 12) throw py::value_error(level_form);
  // The flags as a state holds them, True or False: a cast would take -1 or
  // 2 for true.
  if (!py::isinstance<py::bool_>(t[7]) || !py::isinstance<py::tuple>(t[8])) throw py::value_error(level_form);
  for (py::handle flag : t[8].cast<py::tuple>())
    if (!py::isinstance<py::bool_>(flag)) throw py::value_error(level_form);
  try {
    // These are the values for a state of nine items: no stop, which reaches the constructor as an
    // empty optional, the start 'rule', and worse False.
    std::optional<expfit::Stop> stop;
    expfit::Start start = expfit::Start::rule;
    bool worse = false;
    if (t.size() == 12) {
      // The types are tested before the names are looked up, so a number in place of a name gets
      // the message on the form and not the one on an unknown name.
      if (!py::isinstance<py::str>(t[9]) || !py::isinstance<py::str>(t[10]) || !py::isinstance<py::bool_>(t[11]))
        throw py::value_error(level_form);
      stop = stop_of(t[9].cast<std::string>());
      start = start_of(t[10].cast<std::string>());
      worse = t[11].cast<bool>();
    }
    // As every fit leaves them (the engine keeps them so): ascending, the
    // first at least 0.
    const auto exponents = t[1].cast<std::vector<double>>();
    // Equal neighbours are accepted: 0.0, 0.3, 0.3 passes, while 0.0, 0.3, 0.2 is refused with
    // exponent 2 named, counted from 0.
    for (std::size_t j = 0; j < exponents.size(); ++j)
      if (exponents[j] < 0.0 || (j > 0 && exponents[j] < exponents[j - 1]))
        throw py::value_error("a Level's exponents are ascending and not negative, as a fit leaves them; exponent " +
                              std::to_string(j) + " is not");
    return expfit::Level(t[0].cast<int>(), exponents, t[2].cast<std::vector<double>>(),
                         t[3].cast<std::vector<double>>(), t[4].cast<double>(), t[5].cast<double>(),
                         t[6].cast<int>(), t[7].cast<bool>(), t[8].cast<std::vector<bool>>(), stop, start, worse);
  } catch (const py::cast_error&) {
    // An item of the wrong type, such as a string for the error, fails its cast and gets the
    // message on the whole form. The value_error thrown above is neither a cast_error nor a
    // logic_error, so it passes both handlers with its own text.
    throw py::value_error(level_form);
  } catch (const std::logic_error& e) {
    // Values that convert but that the Level constructor rejects with a logic_error keep the
    // constructor's message.
    throw py::value_error(e.what());
  }
}

py::tuple settings_state(const expfit::Settings& s) {
  py::list quadratures;
  // Each quadrature becomes a pair of tuples, samples first and weights second, the order in which
  // settings_from_state() takes them apart.
  for (const auto& q : s.quadratures) quadratures.append(py::make_tuple(py::tuple(list_of(q.samples)), py::tuple(list_of(q.weights))));
  // Enumerators are stored by name, so the state does not depend on their numeric values. Tuples
  // are used throughout because this state is part of a Fit's hash, and same_fit() compares
  // settings through it.
  return py::make_tuple(frame_name(s.frame), py::tuple(py::cast(s.terms)),
                        s.rule == expfit::QuadratureRule::split_gauss_legendre ? "split-gauss-legendre"
                                                                               : "gauss-legendre",
                        py::tuple(quadratures), py::cast(s.tolerance), measure_name(s.measure));
}

expfit::Settings settings_from_state(py::handle h) {
  constexpr const char* form = "a fit's settings are (frame, terms, rule, quadratures, tolerance, measure)";
  // The type is tested before the length, as len() of an object without one would raise a
  // TypeError instead of this message.
  if (!py::isinstance<py::tuple>(h) || py::len(h) != 6) throw py::value_error(form);
  const auto t = h.cast<py::tuple>();
  try {
    // The frame picks the settings to start from, so a field that the tuple does not carry has
    // that frame's default. The terms, rule, tolerance and measure are then written over it.
    expfit::Settings s = frame_arg(t[0]) == expfit::Frame::program ? expfit::Settings::program() : expfit::Settings{};
    s.terms = t[1].cast<std::vector<int>>();
    const std::string rule = t[2].cast<std::string>();
    // The spelling is checked before the choice below, which would otherwise take any unknown name
    // for the split rule.
    if (rule != "gauss-legendre" && rule != "split-gauss-legendre") throw py::value_error(form);
    s.rule = rule == "gauss-legendre" ? expfit::QuadratureRule::gauss_legendre
                                      : expfit::QuadratureRule::split_gauss_legendre;
    for (py::handle q : t[3].cast<py::tuple>()) {
      const auto pair = q.cast<py::tuple>();
      if (pair.size() != 2) throw py::value_error(form);
      s.quadratures.push_back({pair[0].cast<std::vector<double>>(), pair[1].cast<std::vector<double>>()});
    }
    s.tolerance = t[4].cast<std::optional<double>>();
    s.measure = measure_arg(t[5]);
    return s;
  } catch (const py::cast_error&) {
    throw py::value_error(form);
  } catch (const py::type_error&) {
    // A wrong type noticed by frame_arg() or measure_arg() arrives as a type_error. It is turned
    // into the same ValueError as a failed cast, so a malformed tuple does not look like a wrong
    // call.
    throw py::value_error(form);
  }
}

py::tuple fit_state(const expfit::Fit& f) {
  // The state of each level is nested whole, so a Fit can be rebuilt without its Python Level
  // objects. The outer items are read back by position in fit_from_state().
  py::list levels;
  for (const expfit::Level& level : f.levels()) levels.append(level_state(level));
  return py::make_tuple(py::tuple(levels), settings_state(f.settings()), py::tuple(py::cast(f.excluded())),
                        py::cast(f.chosen()), f.rising());
}

expfit::Fit fit_from_state(const py::tuple& t) {
  constexpr const char* form = "a Fit's state is (levels, settings, excluded, chosen, rising)";
  // A state of four items, without the rising flag, is accepted too.
  if ((t.size() != 4 && t.size() != 5) || !py::isinstance<py::tuple>(t[0])) throw py::value_error(form);
  if (t.size() == 5 && !py::isinstance<py::bool_>(t[4])) throw py::value_error(form);
  std::vector<expfit::Level> levels;
  for (py::handle level : t[0].cast<py::tuple>()) {
    if (!py::isinstance<py::tuple>(level)) throw py::value_error(form);
    // This runs outside the try block below, since level_from_state() already turns failed casts
    // and constructor errors into value_error with a message about the Level.
    levels.push_back(level_from_state(level.cast<py::tuple>()));
  }
  try {
    // The size is tested before item 4 is read, because a state of four has none and rising is
    // then False. A negative index among the excluded points does not convert to size_t, so it
    // fails its cast and ends in the first handler.
    return expfit::Fit(std::move(levels), settings_from_state(t[1]), t[2].cast<std::vector<std::size_t>>(),
                       t[3].cast<std::optional<int>>(), t.size() == 5 && t[4].cast<bool>());
  } catch (const py::cast_error&) {
    throw py::value_error(form);
  } catch (const std::logic_error& e) {
    throw py::value_error(e.what());
  }
}

// Bit for bit, as the fits are: -0.0 differs from 0.0.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_values(std::span<const double> a, std::span<const double> b) {
  // With both ends given, equal() also compares the lengths, so lists of different sizes are
  // unequal and nothing is read past the shorter one. Through same_bits a NaN matches a NaN of the
  // same bits, which == would deny.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_bits);
}

bool same_level(const expfit::Level& a, const expfit::Level& b) {
  // A field added to Level belongs here as well as in level_state() and level_from_state();
  // otherwise levels that differ in it compare equal and a pickle loses it.
  return a.number() == b.number() && a.iterations() == b.iterations() && a.converged() == b.converged() &&
         same_bits(a.error(), b.error()) && same_bits(a.max_difference(), b.max_difference()) &&
         same_values(a.exponents(), b.exponents()) && same_values(a.weights(), b.weights()) &&
         same_values(a.samples(), b.samples()) && a.constrained() == b.constrained() && a.stop() == b.stop() &&
         a.start() == b.start() && a.worse() == b.worse();
}

bool same_fit(const expfit::Fit& a, const expfit::Fit& b) {
  // The settings are compared as state tuples by Python's own equality, which covers their nested
  // quadratures without a loop here but needs the GIL.
  return std::equal(a.levels().begin(), a.levels().end(), b.levels().begin(), b.levels().end(), same_level) &&
         a.excluded() == b.excluded() && a.chosen() == b.chosen() &&
         settings_state(a.settings()).equal(settings_state(b.settings()));
}

// Equality of two objects of class T, by `same`; NotImplemented for another class.
template <class T, class Same>
auto equal_by(Same same) {
  return [same](const T& a, py::handle b) -> py::object {
    // NotImplemented lets Python ask the other operand and then fall back to identity, so
    // comparing a Level with 3 gives False and no exception. It is a shared object, so the
    // reference is borrowed and counted before it is returned.
    if (!py::isinstance<T>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(same(a, b.cast<const T&>()));
  };
}

// A read-only view of `v`, a member of the object `self`.
template <class T, class Member>
auto view_of(Member member) {
  // The getter takes self as a Python object because the array has to hold it: the array points at
  // the object's own doubles. The member must therefore return a span into the object. A vector
  // returned by value would be gone before the array is read, which is why Fit.exponents copies
  // instead.
  return [member](py::object self) {
    const auto v = member(self.cast<const T&>());
    return read_only_view(v.data(), v.size(), self);
  };
}

void bind_level(py::module_& m) {
  // No constructor is registered here: Levels reach Python from a Fit or from a saved state.
  py::class_<expfit::Level> cls(m, "Level", R"(One term level of a fit.

The model is T(u) = sum of weights[j] * exp(-exponents[j] * u), the weights
those of the level's quadrature at its samples g: read as a k-distribution,
exponents[j] is k(g[j]).)");
  // The docstrings of methods open with the signature and a line of two dashes, the form from
  // which CPython takes a text signature, so both must be kept when one is edited.
  cls.def_property_readonly("number", &expfit::Level::number, "The level's number in the fit, from 1.")
      .def_property_readonly("terms", &expfit::Level::terms, "The level's term count.")
      .def_property_readonly("exponents", view_of<expfit::Level>([](const expfit::Level& l) { return l.exponents(); }),
                             "The fitted absorption coefficients, ascending, in the unit of 1 / amount\n"
                             "(read-only array).")
      .def_property_readonly("weights", view_of<expfit::Level>([](const expfit::Level& l) { return l.weights(); }),
                             "The weights of the terms, of the level's quadrature (read-only array).")
      .def_property_readonly("samples", view_of<expfit::Level>([](const expfit::Level& l) { return l.samples(); }),
                             "The quadrature's samples g, ascending in (0, 1) (read-only array).")
      .def_property_readonly("constrained", &constrained_array,
                             "Per term, False where its exponential stays near 1 or near 0 over the\n"
                             "whole curve, so that the amounts do not constrain its exponent\n"
                             "(read-only bool array).")
      .def_property_readonly("error", &expfit::Level::error,
                             "The fit error: the square root of the mean over the fitted points of\n"
                             "(model - measured)**2 / measured; inf after a zero transmission in\n"
                             "the program's frame.")
      .def_property_readonly("max_difference", &expfit::Level::max_difference,
                             "The largest |model - measured| at the fitted points.")
      .def_property_readonly("iterations", &expfit::Level::iterations,
                             "The refinement's work: in the program's frame its iterations (up to\n"
                             "100, each ten sweeps); in the general frame the steps of every start\n"
                             "tried (each one model with its Jacobian), 0 where a start was exact.")
      .def_property_readonly("converged", &expfit::Level::converged,
                             "True only where the refinement stopped at a stationary point of its\n"
                             "error (stop == 'converged').")
      .def_property_readonly("stop", [](const expfit::Level& l) { return stop_name(l.stop()); },
                             "How the refinement ended: 'converged' (a stationary point), 'cap'\n"
                             "(the iteration cap stopped it while the error still fell) or 'stall'\n"
                             "(no step lowered the error, yet the gradient was not small).")
      .def_property_readonly("start", [](const expfit::Level& l) { return start_name(l.start()); },
                             "The start the level came from: 'rule' (exponentials through points of\n"
                             "the curve), 'single' (the best single exponential at every term),\n"
                             "'step' or 'interpolated' (the previous level's k(g)), 'caller' (the\n"
                             "start= given).")
      .def_property_readonly("worse", &expfit::Level::worse,
                             "True where the level ended worse than the one before it from every\n"
                             "start, that level's k(g) among them: its quadrature cannot reproduce\n"
                             "the previous model.")
      .def_property_readonly("figure", &expfit::Level::figure_if_finite,
                             "The summary figure: error / sqrt(30) in units of 1E-4, rounded, an int;\n"
                             "None for an infinite error and a figure beyond the 32-bit range\n"
                             "(kabsmain prints *****).")
      .def("transmission", &transmission_at, py::arg("u"),
           "transmission(self, u)\n--\n\n"
           "The model transmission at absorber amount u: a float for a number, an\n"
           "array of u's shape for an array.")
      .def("to_dict", &level_dict,
           "to_dict(self)\n--\n\n"
           "The level as plain Python values: {'level', 'terms', 'exponents',\n"
           "'weights', 'samples', 'constrained', 'error', 'max_difference',\n"
           "'iterations', 'converged', 'figure'}; a figure without a value is None.")
      .def("__repr__", &level_repr)
      .def("__eq__", equal_by<expfit::Level>(same_level))
      .def("__hash__", [](const expfit::Level& level) { return py::hash(level_state(level)); });
  // A state written by the first function comes back through the checks of the second, so a change
  // to one needs the matching change to the other.
  pickle_by_state(cls, &level_state, &level_from_state);
}

void bind_fit(py::module_& m) {
  py::class_<expfit::Fit> cls(m, "Fit",
                              "The fit of one curve: its levels, what it left out, what the tolerance\n"
                              "chose.\n\n"
                              "Fits and levels pickle and copy, and compare equal when they hold the\n"
                              "same bits.");
  cls.def_property_readonly(
         "levels",
         [](py::object self) {
           // The Levels in the tuple are not copies: they point into the Fit's own storage, and
           // reference_internal makes each keep the Fit alive. The arrays viewed from a Level
           // extend the chain, array to Level to Fit, so fit.levels[0].exponents stays valid after
           // the name fit is gone.
           const auto& f = self.cast<const expfit::Fit&>();
           py::tuple t(f.levels().size());
           for (std::size_t k = 0; k < f.levels().size(); ++k)
             t[k] = py::cast(&f.levels()[k], py::return_value_policy::reference_internal, self);
           return t;
         },
         "The levels fitted, a tuple, level 1 first: fit.levels[0] is fit.level(1).")
      .def(
          "level",
          [](py::object self, int m) {
            const auto& f = self.cast<const expfit::Fit&>();
            // The same ownership as in levels. pybind11 finds a live wrapper by address and type,
            // so while fit.levels[0] is still referenced, fit.level(1) returns that very object
            // and not a second one.
            return py::cast(&f.level(m), py::return_value_policy::reference_internal, self);
          },
          py::arg("m"),
          "level(self, m)\n--\n\n"
          "Level m, numbered from 1 as in C++: fit.level(1) is the first level.\n"
          "IndexError for a level the fit does not have.")
      .def_property_readonly(
          "exponents",
          [](const expfit::Fit& f) {
            // The joined exponents come as a new vector that ends with this call, so they are
            // copied; a view would point at freed memory.
            const std::vector<double> k = f.exponents();
            return read_only_copy(k.data(), k.size());
          },
          "The exponents of all levels in one read-only array, level 1 first.")
      .def_property_readonly("figures", &figures,
                             "The summary figures, level 1 first, as kabsmain prints them, in a\n"
                             "read-only array of floats: NaN where a level has no figure (see\n"
                             "Level.figure).")
      .def_property_readonly("rising", &expfit::Fit::rising,
                             "True where the curve rises with the amount: a transmission above an\n"
                             "earlier one by more than transmission_allowance. It is fitted, but a\n"
                             "band transmission as measured falls with the amount.")
      .def_property_readonly("chosen", &expfit::Fit::chosen,
                             "The number of the level the tolerance chose, the first within it; None\n"
                             "without a tolerance or where no level met it (then every level was\n"
                             "fitted).")
      .def_property_readonly(
          "excluded",
          [](const expfit::Fit& f) {
            // The indexes are stored as signed 64-bit integers whatever the width of size_t, so
            // the dtype is the same on every platform. frozen() then makes the copy read-only for
            // good.
            py::array_t<std::int64_t> a(static_cast<py::ssize_t>(f.excluded().size()));
            std::copy(f.excluded().begin(), f.excluded().end(), a.mutable_data());
            return frozen(a);
          },
          "The points left out as saturated readings (a transmission of 0 or\n"
          "below), by index from 0 in the curve as given (read-only array).")
      .def_property_readonly("frame", [](const expfit::Fit& f) { return frame_name(f.settings().frame); },
                             "'general' or 'program': the frame the curve was fitted in.")
      .def_property_readonly("terms", [](const expfit::Fit& f) { return py::tuple(py::cast(f.settings().terms)); },
                             "The term counts of the levels asked for, a tuple.")
      .def(
          "to_dict",
          [](const expfit::Fit& f) {
            py::list levels;
            for (const expfit::Level& level : f.levels()) levels.append(level_dict(level));
            py::dict d;
            d["frame"] = frame_name(f.settings().frame);
            d["figures"] = figure_list(f);
            d["chosen"] = py::cast(f.chosen());
            // The indexes become a list of Python ints here, while the excluded property gives a
            // NumPy array. The chosen level above is None where the optional is empty.
            d["excluded"] = py::cast(f.excluded());
            d["levels"] = levels;
            return d;
          },
          "to_dict(self)\n--\n\n"
          "The fit as plain Python values: {'frame', 'figures', 'chosen',\n"
          "'excluded', 'levels': [Level.to_dict(), ...]}.")
      .def("__repr__",
           [](const expfit::Fit& f) { return "<expfit.Fit figures " + std::string(py::str(figure_list(f))) + ">"; })
      .def("__eq__", equal_by<expfit::Fit>(same_fit))
      .def("__hash__", [](const expfit::Fit& f) { return py::hash(fit_state(f)); });
  pickle_by_state(cls, &fit_state, &fit_from_state);
}

}  // namespace

double figure_value(const expfit::Level& level) {
  // The caller builds float arrays, where NaN has to stand for a missing figure. A figure within
  // the 32-bit range converts to double exactly. The function stands outside the unnamed
  // namespace, so other sources of the module can call it.
  const auto figure = level.figure_if_finite();
  return figure ? static_cast<double>(*figure) : NAN;
}

void bind_fits(py::module_& m) {
  bind_level(m);
  bind_fit(m);

  // The signature at the head of the docstring is written by hand, so a changed name or default
  // has to be changed there and in the py::arg list.
  m.def(
      "fit",
      [](py::handle amount, py::handle transmission, py::object terms, py::object quadrature,
         py::object tolerance, py::object measure, py::object frame, py::object start, py::object bounds,
         py::object point_weights, py::object transmission_allowance) {
        // The braces fill SettingsArgs by position, so the order has to follow its fields. All six
        // values are py::object, and two that were swapped would still compile.
        return fit(amount, transmission, {terms, quadrature, tolerance, measure, frame, transmission_allowance},
                   start, bounds, point_weights);
      },
      py::arg("amount"), py::arg("transmission"), py::kw_only(), py::arg("terms") = py::none(),
      py::arg("quadrature") = "gauss-legendre", py::arg("tolerance") = py::none(), py::arg("measure") = "error",
      py::arg("frame") = "general", py::arg("start") = py::none(), py::arg("bounds") = py::none(),
      py::arg("point_weights") = py::none(), py::arg("transmission_allowance") = py::none(),
      R"(fit(amount, transmission, *, terms=None, quadrature='gauss-legendre', tolerance=None, measure='error', frame='general', start=None, bounds=None, point_weights=None, transmission_allowance=None)
--

Fits one curve; returns a Fit.

amount: the absorber amounts, positive and strictly ascending, in any unit:
fitting (c * amount, transmission) gives the exponents divided by c.
transmission: the transmissions at them; one of 0 or below is a saturated
reading, left out of the fit and listed in Fit.excluded.
terms: the term count of each level, in the order they are fitted, each 1
to 128; None for (1, 2, 4, 8, 16), or the sizes of the quadratures given.
quadrature: 'gauss-legendre' (full double precision, the default),
'split-gauss-legendre' (or 'petitradtrans': half the points on [0, 0.9] and
half on [0.9, 1]) for every level, a Quadrature for a one-level fit, or a
sequence of Quadrature, one per level.
tolerance: None, or fit the levels in order and stop at the first whose
measure is at most this; Fit.chosen names it (None where none met it).
measure: 'error' (Level.error) or 'max' (Level.max_difference).
frame: 'general', or 'program' for kabsmain's frame: exactly 60 points,
levels of 1, 2, 4, 8 and 16 terms on its six-decimal weights, absolute
bounds, bit for bit the program's fit (terms and quadrature left out).
start: a start of the refinement tried beside the fitter's own (the general
frame): the exponents of every level in one array (as Fit.exponents), a
sequence of one array per level, a Fit, or a callable k(g) taken at each
level's samples. Level.start says which start won.
bounds: a pair (lower, upper) of exponent arrays (as start; either may be
None) that every exponent keeps within, beside staying ascending.
point_weights: a weight per point in the error (e.g. t / sigma**2 of a
measurement for a chi-square), normalised to mean 1; not the quadrature's.
transmission_allowance: how far above 1 a transmission may be (default
1E-6), and the noise allowed before the curve counts as rising
(Fit.rising).

Raises CurveError (a ValueError, with the point's index from 0) for a curve
the general frame cannot fit: a NaN, a transmission above 1 + 1E-6, an
amount not positive or not ascending, too few usable points. In the
program's frame the values are taken as they stand and MathError is raised
where an elementary function fails, with a hint where the values tell the
cause. TypeError or ValueError for other arguments, naming them; masked
values are refused (the fit needs every point of a curve).)");

  m.def(
      "weights",
      [](std::optional<int> level) {
        // Without a level the whole table is copied, 1 + 2 + 4 + 8 + 16 = 31 values. Copying keeps
        // Python code away from the library's own constants.
        if (!level) return read_only_copy(expfit::weights().data(), total_terms);
        // Level numbers start at 1, so weights(3) copies the four values of the third level. The
        // number is passed on as given, and its range is left to the library.
        const auto w = expfit::weights(*level);
        return read_only_copy(w.data(), w.size());
      },
      py::arg("level") = py::none(),
      "weights(level=None)\n--\n\n"
      "The program's fixed six-decimal weights: all 31 of its five levels in\n"
      "one array, or those of level 1 to 5 alone. The general frame's are\n"
      "gauss_legendre(n).weights.");

  m.def(
      "nodes",
      [](std::optional<int> level) {
        // Takes the same two paths as weights(), so that entry j of one array belongs to entry j
        // of the other for the same argument.
        if (!level) return read_only_copy(expfit::nodes().data(), total_terms);
        const auto g = expfit::nodes(*level);
        return read_only_copy(g.data(), g.size());
      },
      py::arg("level") = py::none(),
      "nodes(level=None)\n--\n\n"
      "The Gauss-Legendre nodes on [0, 1] that the program's weights belong to,\n"
      "ordered as weights(): all 31 in one array, or those of level 1 to 5\n"
      "alone. Read as a k-distribution, a level's exponents are k(g) at these g.");

  m.def("version", [] { return std::string(expfit::version()); }, "version()\n--\n\nThe version of the fitter library.");
}

}  // namespace expfit_python
