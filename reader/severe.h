#pragma once

namespace reader {

// The numbers of the severe run-time errors, apart from their texts
// (errtext.h), for the parts that raise them.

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

}  // namespace reader
