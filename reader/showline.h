#pragma once
// A line of the input, and a value read from it, as a diagnostic shows them.

#include <string>

namespace reader {

// The start of `text` in double quotes, with tab, carriage return, quote and
// backslash escaped and any other byte outside printable ASCII as \xHH; a
// line longer than 60 characters is cut and followed by "...".
std::string show_line(const std::string& text);

// The shortest text that reads back as the same double: 0.001215474, 1e+100.
std::string show_number(double x);

}  // namespace reader
