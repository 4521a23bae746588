// read(): a transmission table read the way kabsmain reads it.

#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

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

constexpr int point_count = expfit::point_count;

// The program's message of an input fault, its text filled in with unit 17
// and the path, followed by where in the file the fault stands, in the
// program's words.
std::string input_message(const InputFault& e, int pair, const std::string& path) {
  return error_message(e.number, input_unit, path) + ", " + fault_place(e, pair, "the file");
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
class InterruptibleLines final : public LineSource {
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

py::tuple read(py::handle path) {
  const std::string bytes = path_bytes(path);
  const int fd = open_for_reading(bytes, path);
  Descriptor file(fd);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);

  // Items the file leaves without a value keep their zero, as in the program.
  std::array<double, point_count> amount{}, transmission{};
  std::optional<InputFault> fault;
  std::string hint;
  int pair = 1;
  try {
    py::gil_scoped_release nogil;
    auto src = std::make_unique<InterruptibleLines>(fd);
    auto clues = std::make_unique<TableClues>();
    try {
      for (; pair <= point_count; ++pair)
        clues->note(pair, read_pair(*src, amount[pair - 1], transmission[pair - 1]), *src);
    } catch (const InputFault& e) {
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
    py::object exc = cls(fs_text(input_message(*fault, pair, full_path(bytes))), fault->number, fault->line, text,
                         pair, path, hint.empty() ? py::object(py::none()) : py::object(fs_text(hint)));
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
  }
  return py::make_tuple(owned_copy(amount.data(), point_count), owned_copy(transmission.data(), point_count));
}

}  // namespace

void bind_read(py::module_& m) {
  m.def("read", &read, py::arg("path"),
        R"(read(path)
--

Reads a transmission table the way kabsmain reads methane_trans.dat.

Returns (amount, transmission): the first 60 pairs of the file in two new
arrays that the caller owns (writable), read by list-directed input, each
pair starting on a new line. Raises
InputError with the error number, line and text of a fault in the file, and
a hint where the file tells the cause (an empty file, decimal commas). The
file is opened for reading only and never created: an absent file raises
FileNotFoundError, and any other refused opening its OSError.)");
}

}  // namespace expfit_python
