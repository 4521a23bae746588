#pragma once
// Message texts of the severe run-time errors.

#include <string>

#include "linesource.h"

// The severe run-time errors by number. The number shows in the diagnostic
// and, for the program, is its exit status; error_message gives the text.
namespace severe {
constexpr int access_denied = 9;      // the file or its folder refuses access
constexpr int record_too_long = 22;   // a line beyond the memory of the run
constexpr int end_of_file = 24;       // the input ends before its last pair
constexpr int file_not_found = 29;    // a folder of the path is missing
constexpr int open_failure = 30;      // a directory, a held file, no descriptor left
constexpr int write_error = 38;       // the system refuses a record
constexpr int read_error = 39;        // the system fails to read
constexpr int no_such_device = 42;    // a device file without its device
constexpr int bad_file_name = 43;     // a name too long or a loop of links
constexpr int read_only_file = 47;    // a report file opened for reading only
constexpr int syntax_error = 59;      // list-directed input that cannot be read
constexpr int conversion_error = 64;  // characters that form no number
}  // namespace severe

// Unit number of the transmission table: every message of a fault in it
// names this unit, in the program and in the Python module alike.
constexpr int input_unit = 17;

// The message of severe run-time error `number` on `unit`, connected to
// `file`: e.g. "end-of-file during read, unit 17, file /path/methane_trans.dat".
std::string error_message(int number, int unit, const std::string& file);

// Where in the file named `file` input fault `e` stands, met reading pair
// `pair`: "at the end of FILE, reading pair 3", "reading line 7 of FILE" (the
// system failed or the line is too long) or "at line 7 of FILE: "TEXT"".
std::string fault_place(const InputFault& e, int pair, const std::string& file);
