/*
 * Builds the two halves of an input fault's message: error_message gives the error's text with
 * unit and file filled in, and fault_place tells where in the file it stands. Both choose by the
 * severe error number, and read() joins them with a comma. Neither keeps any state.
 */
#include "errtext.h"

#include <cstdio>

#include "showline.h"

namespace reader {

namespace {

// The message text of each error, with "%d" for the unit and "%s" for the
// file.
const char* error_text(int number) {
  // Each text takes the unit first and the file second, the order in which error_message passes
  // them; a new text must keep to it. Numbers not listed get the general text.
  switch (number) {
    case severe::access_denied: return "permission to access file denied, unit %d, file %s";
    case severe::record_too_long: return "input record too long, unit %d, file %s";
    case severe::end_of_file: return "end-of-file during read, unit %d, file %s";
    case severe::file_not_found: return "file not found, unit %d, file %s";
    case severe::open_failure: return "open failure, unit %d, file %s";
    case severe::write_error: return "error during write, unit %d, file %s";
    case severe::read_error: return "error during read, unit %d, file %s";
    case severe::no_such_device: return "no such device, unit %d, file %s";
    case severe::bad_file_name: return "file name specification error, unit %d, file %s";
    case severe::read_only_file: return "write to READONLY file, unit %d, file %s";
    case severe::syntax_error: return "list-directed I/O syntax error, unit %d, file %s";
    case severe::conversion_error: return "input conversion error, unit %d, file %s";
    default: return "run-time error, unit %d, file %s";
  }
}

}  // namespace

std::string error_message(int number, int unit, const std::string& file) {
  const char* text = error_text(number);
  // The first call only measures, and its count leaves out the terminating NUL. "file not found,
  // unit 17, file a" gives 31, so the buffer holds 32 and pop_back removes the NUL.
  const int n = std::snprintf(nullptr, 0, text, unit, file.c_str());
  std::string msg(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(msg.data(), msg.size(), text, unit, file.c_str());
  msg.pop_back();
  return msg;
}

std::string fault_place(const InputFault& e, int pair, const std::string& file) {
  switch (e.number) {
    case severe::end_of_file:
      return "at the end of " + file + ", reading pair " + std::to_string(pair);
    case severe::record_too_long:
    case severe::read_error:
      return "reading line " + std::to_string(e.line) + " of " + file;
    default:
      return "at line " + std::to_string(e.line) + " of " + file + ": " + show_line(e.text);
  }
}

}  // namespace reader
