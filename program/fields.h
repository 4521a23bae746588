#pragma once
// Fixed-width number fields of the report records, right-justified.

#include <cstdint>
#include <string>

namespace program {

// Scientific field of 14 columns: eight significant digits, exactly rounded
// from the binary value with halves to even, "E+dd" exponent or, beyond two
// digits, a three-digit exponent with its sign and no letter.
std::string sci_field(double x);

// Integer field of `w` columns; w asterisks when the value does not fit.
std::string int_field(std::int32_t v, int w);

// Fixed field of `w` columns with `d` decimals, exactly rounded with halves to
// even; w asterisks when the value does not fit.
std::string fix_field(double x, int w, int d);

}  // namespace program
