#pragma once
// Numbers in the library's messages. Private to the fitter.

#include <cstdio>
#include <string>

namespace expfit {

// x with enough digits to tell it from its neighbours in a message: %.10g.
inline std::string shown(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", x);
  return buf;
}

}  // namespace expfit
