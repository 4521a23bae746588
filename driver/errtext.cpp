/*
 * Chooses a printf-style pattern by error number through a single switch; each pattern takes the
 * unit as %d first and the file name as %s second, so arguments must be passed in that order.
 */
#include "errtext.h"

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
    // A number without a case of its own still yields a pattern with both placeholders, so the
    // caller formats it in the same way.
    default: return "run-time error, unit %d, file %s";
  }
}
