#pragma once
// A line of the input as a diagnostic shows it.

#include <string>

// The start of `text` in double quotes, with tab, carriage return, quote and
// backslash escaped and any other byte outside printable ASCII as \xHH; a
// line longer than 60 characters is cut and followed by "...".
std::string SHOWLINE(const std::string& text);
