#include "errtext.h"

#include <cstdio>

namespace {

// The message text of each error, with "%d" for the unit and "%s" for the
// file.
const char* ERRTEXT(int number) {
  switch (number) {
    case 9: return "permission to access file denied, unit %d, file %s";
    case 22: return "input record too long, unit %d, file %s";
    case 24: return "end-of-file during read, unit %d, file %s";
    case 29: return "file not found, unit %d, file %s";
    case 30: return "open failure, unit %d, file %s";
    case 38: return "error during write, unit %d, file %s";
    case 39: return "error during read, unit %d, file %s";
    case 42: return "no such device, unit %d, file %s";
    case 43: return "file name specification error, unit %d, file %s";
    case 47: return "write to READONLY file, unit %d, file %s";
    case 59: return "list-directed I/O syntax error, unit %d, file %s";
    case 64: return "input conversion error, unit %d, file %s";
    default: return "run-time error, unit %d, file %s";
  }
}

}  // namespace

std::string ERRMESSAGE(int number, int unit, const std::string& file) {
  const char* text = ERRTEXT(number);
  const int n = std::snprintf(nullptr, 0, text, unit, file.c_str());
  std::string msg(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(msg.data(), msg.size(), text, unit, file.c_str());
  msg.pop_back();
  return msg;
}
