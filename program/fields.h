#pragma once
// Fixed-width number fields of the report records, right-justified.

#include <cstdint>
#include <string>

// Scientific field of 14 columns: eight significant digits, exactly rounded
// from the binary value with halves to even, "E+dd" exponent or, beyond two
// digits, a three-digit exponent with its sign and no letter.
std::string SCIFIELD(double x);

// Integer field of `w` columns; w asterisks when the value does not fit.
std::string INTFIELD(std::int32_t v, int w);

// Fixed field of `w` columns with `d` decimals, exactly rounded with halves to
// even; w asterisks when the value does not fit.
std::string FIXFIELD(double x, int w, int d);
