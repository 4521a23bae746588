#pragma once
// File connections of the run, each known by a unit number and the full path
// its name resolved to.

#include <string>
#include <string_view>

#include "openfiles.h"  // close_all
#include "severe.h"  // input_unit, the input table's unit

namespace program {

constexpr int listing_unit = 7;    // "tolva.d"
constexpr int summary_unit = 8;    // "tolva.dd"
constexpr int console_unit = -1;   // standard output
inline constexpr const char* console_name = "CONOUT$";

struct Connection {
  int number = 0;
  int fd = -1;
  std::string path;          // full path shown in diagnostics
  bool readonly = false;     // write access was refused; opened for reading
  bool pendingcut = false;   // cut the file after its first record
};

// What a connection is for: the input, or a report file, whose connection
// carries a pending cut (its first record cuts the file after it).
enum class Role { input, report };

// Connects `name` in the working directory as `unit`: read and write access,
// created empty when absent, one retry for reading only when write access is
// refused, positioned at the start, held under an exclusive lock. An input
// that is a FIFO is opened for reading only, and the connection waits for
// its first writer. Any failure stops the run with its error. The connection
// stays open to the end of the run.
Connection& connect(int unit, const char* name, Role role);

// The console connection (standard output).
Connection& console();

// Writes one record, `text` followed by CR LF, in one hand-over to the system;
// the first record of a file with a pending cut also cuts the file after it.
// A refused write stops the run (47 read-only file, 38 write error); a
// regular file is first cut back to the end of its last complete record.
void write_record(Connection& u, std::string_view text);

// Keeps descriptors 0 to 2 occupied, so that no file connection takes the
// place of standard input, output or error.
void guard_std_fds() noexcept;

}  // namespace program
