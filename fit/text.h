#pragma once
// Numbers in the library's messages. Private to the fitter.

#include <charconv>
#include <string>

namespace expfit {

// x as the shortest text that reads back as x, as Python's repr() shows a
// float: 0.1 as 0.1, two neighbouring doubles told apart. One format for
// every message of the library and of the Python package.
inline std::string shown(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace expfit
