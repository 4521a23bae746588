#pragma once
// Message texts of the severe run-time errors.

#include <string>

#include "linesource.h"
#include "severe.h"

namespace reader {

// The message of severe run-time error `number` on `unit`, connected to
// `file`: e.g. "end-of-file during read, unit 17, file /path/methane_trans.dat".
std::string error_message(int number, int unit, const std::string& file);

// Where in the file named `file` input fault `e` stands, met reading pair
// `pair`: "at the end of FILE, reading pair 3", "reading line 7 of FILE" (the
// system failed or the line is too long) or "at line 7 of FILE: "TEXT"".
std::string fault_place(const InputFault& e, int pair, const std::string& file);

}  // namespace reader
