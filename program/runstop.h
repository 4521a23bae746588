#pragma once
// The run-stopping path: a diagnostic on standard error, a traceback of the
// active routines, a hint where one is known, every open file closed, and
// the exit status of the error.

#include <string>

#include "expfit/expfit.h"

namespace program {

// One frame of the traceback for as long as the routine is active.
class Routine {
 public:
  explicit Routine(const char* name) noexcept;
  ~Routine();
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
};

// Stops the run with severe error `number` on `unit` connected to `file`.
// `where`, if not empty, is added to the innermost traceback frame (for an
// input error: the line of the file and its text). `hint`, if not empty,
// follows the traceback as a line "hint: HINT".
[[noreturn]] void run_stop(int number, int unit, const std::string& file,
                          const std::string& where = {}, const std::string& hint = {});

// Stops the run after a math error of an elementary function: exit status 3.
// `where`, if not empty, is added to the innermost traceback frame (the
// level, the point, its line of the input and its values); `hint` as for
// run_stop.
[[noreturn]] void math_stop(const expfit::MathError& e, const std::string& where = {},
                           const std::string& hint = {});

// Console interrupts (control-C, control-BREAK, window-CLOSE: SIGINT,
// SIGQUIT, SIGHUP) stop the run, each unless it is ignored at the start.
void arm_interrupts();

// Writes all of `text` to a descriptor; false when the system refuses.
bool write_all(int fd, const char* text, std::size_t size) noexcept;

}  // namespace program
