// read(): a transmission table read the way kabsmain reads it.

#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "convert.h"
#include "errors.h"
#include "errtext.h"
#include "fullpath.h"
#include "hints.h"
#include "linesource.h"
#include "listread.h"

namespace expfit_python {

namespace {

// The program's message of an input fault, its text filled in with unit 17
// and the path, followed by where in the file the fault stands, in the
// program's words.
std::string input_message(const reader::InputFault& e, int pair, const std::string& path) {
  return reader::error_message(e.number, reader::input_unit, path) + ", " + reader::fault_place(e, pair, "the file");
}

// A signal's handler raised an exception (KeyboardInterrupt for control-C),
// left set in the thread for when the GIL is back.
struct Interrupted {};

// Runs the signal handlers, as the interpreter does between its own steps;
// only the main thread has any to run.
void check_signals() {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

// The lines of a file for read(), read without the GIL. A look at the
// signals before each read call lets control-C end a read from a FIFO or a
// pipe whose writer is idle (the call ends with EINTR) or from an endless
// device, which fills the line until memory runs out.
class InterruptibleLines final : public reader::LineSource {
 public:
  explicit InterruptibleLines(int fd) : fd_(fd) {}

 protected:
  long read_some(char* buf, std::size_t size) override {
    for (;;) {
      check_signals();
      const ssize_t n = ::read(fd_, buf, size);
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

// The path's bytes, as the system takes them.
std::string path_bytes(py::handle path) {
  py::module_ os = py::module_::import("os");
  py::object name;
  try {
    name = os.attr("fspath")(path);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error("path must be a str, bytes or os.PathLike, got " +
                         std::string(py::str(path.get_type().attr("__name__"))));
  }
  std::string bytes = py::bytes(os.attr("fsencode")(name));
  if (bytes.find('\0') != std::string::npos) throw py::value_error("path must not contain a NUL byte");
  return bytes;
}

// Opened for reading only: unlike the program, read() never creates the
// file, and a missing or unreadable file is the system's error. Opening a
// FIFO waits for its writer, without holding the GIL; a signal ends the
// wait with EINTR, and the opening goes on unless its handler raised.
int open_for_reading(const std::string& bytes, py::handle path) {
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
  if (fd < 0) raise_os_error(err, path);
  return fd;
}

// The pairs keyword: 0 (every pair to the end) for None, else a count of
// at least 1.
int pairs_arg(py::handle pairs) {
  if (pairs.is_none()) return 0;
  PyObject* index = py::isinstance<py::bool_>(pairs) ? nullptr : PyNumber_Index(pairs.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error("pairs must be an integer or None, got " +
                         std::string(py::str(pairs.get_type().attr("__name__"))));
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow < 0 || (overflow == 0 && n < 1))
    throw py::value_error("pairs must be at least 1, or None for every pair, got " + std::string(py::repr(pairs)));
  if (overflow > 0 || n > INT_MAX) throw py::value_error("pairs must be at most " + std::to_string(INT_MAX));
  return static_cast<int>(n);
}

py::tuple read(py::handle path, py::handle pairs_keyword) {
  const int pairs = pairs_arg(pairs_keyword);
  const std::string bytes = path_bytes(path);
  const int fd = open_for_reading(bytes, path);
  Descriptor file(fd);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);

  // Items the file leaves without a value keep their zero, as in the program.
  std::vector<double> amount, transmission;
  std::optional<reader::InputFault> fault;
  std::string hint;
  int pair = 1;
  try {
    py::gil_scoped_release nogil;
    auto src = std::make_unique<InterruptibleLines>(fd);
    auto clues = std::make_unique<reader::TableClues>();
    try {
      for (; pairs == 0 || pair <= pairs; ++pair) {
        double a = 0.0, t = 0.0;
        const long long first = pairs == 0 ? reader::read_pair_or_end(*src, a, t) : reader::read_pair(*src, a, t);
        if (first == 0) {
          // The end of the file between pairs: a table of no pair at all
          // is the program's end of file.
          if (pair == 1) throw reader::InputFault{reader::severe::end_of_file, 0, {}};
          break;
        }
        // The hints look at the lines of the program's table.
        if (pair <= reader::table_pairs) clues->note(pair, first, *src);
        amount.push_back(a);
        transmission.push_back(t);
      }
    } catch (const reader::InputFault& e) {
      fault = e;
      hint = clues->input_hint(e, pair, *src);
    }
  } catch (const Interrupted&) {
    // The line read so far is given back by now.
    throw py::error_already_set();
  }
  if (fault) {
    py::object cls = error_class("InputError");
    py::object text = py::bytes(fault->text).attr("decode")("utf-8", "backslashreplace");
    py::object exc = cls(fs_text(input_message(*fault, pair, reader::full_path(bytes))), fault->number, fault->line, text,
                         pair, path, hint.empty() ? py::object(py::none()) : py::object(fs_text(hint)),
                         pairs == 0 ? py::object(py::none()) : py::object(py::int_(pairs)));
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
  }
  return py::make_tuple(owned_copy(amount.data(), amount.size()), owned_copy(transmission.data(), transmission.size()));
}

}  // namespace

void bind_read(py::module_& m) {
  m.def(
      "_comma_hint",
      [](long long line, const std::string& text) -> py::object {
        if (!reader::decimal_commas(text)) return py::none();
        return py::str(reader::comma_hint(line, text));
      },
      py::arg("line"), py::arg("text"),
      "The hint for line `line` of a table, `text`, where it looks written with decimal commas; else None.");
  m.def("read", &read, py::arg("path"), py::kw_only(), py::arg("pairs") = py::none(),
        R"(read(path, *, pairs=None)
--

Reads a transmission table by kabsmain's list-directed rules.

Returns (amount, transmission) in two new arrays that the caller owns
(writable), each pair starting on a new line. pairs=None reads every pair
to the end of the file: blank lines may follow the last pair, but nothing
else (a note after the table is a fault of its line), and the file must
hold at least one pair. pairs=N reads the first N pairs and ignores the
rest of the file; pairs=60 is kabsmain's own rule for methane_trans.dat.
A pair that the end of the file cuts short is error 24. Raises
InputError with the error number, line and text of a fault in the file, and
a hint where the file tells the cause (an empty file, decimal commas). The
file is opened for reading only and never created: an absent file raises
FileNotFoundError, and any other refused opening its OSError.)");
}

}  // namespace expfit_python
