#pragma once
// Conversion of one number of list-directed input.

#include <string_view>

namespace reader {

// Converts the text of one value (without its delimiters) to the nearest
// double. A number is an optional sign, digits with at most one decimal
// point, and optionally an exponent: a letter E, D or Q in either case with
// an optional sign and digits (no digits: exponent zero), or a sign and
// digits directly after the mantissa. Returns 0 and sets `value`, or returns
// the error and leaves `value` alone:
//   59  a fault among the characters: a character that cannot stand in a
//       number, two signs in a row, a second decimal point or exponent
//       letter, a sign at the end or before the exponent letter, no digit in
//       the value or in the part before its exponent letter;
//   64  characters of a number that form none, a value above the largest
//       double, or one that rounds to zero written without a negative
//       exponent (with a negative exponent it becomes a zero of its sign).
int parse_number(std::string_view text, double& value);

}  // namespace reader
