#pragma once
// List-directed reading of one pair of values.

#include "linesource.h"

namespace reader {

// Reads one pair of items, A then B, by list-directed input, starting on the
// next line of `src` and leaving the rest of the pair's last line unread. An
// item that gets a null value, or none before a slash ends the pair, keeps
// its value. Returns the number of the line where the pair starts: the line
// of its first value, null value or slash, after any blank lines. Every
// fault is thrown as InputFault:
//   24  a line is needed and the file has no more;
//   59  a syntax fault: in the characters of a number, a carriage return
//       inside or directly after a value, an asterisk with no count before
//       it, a right parenthesis that closes nothing, a malformed
//       parenthesized pair, quoted text of more than 2049 characters;
//   64  a conversion fault: in the form or range of a number, a repeat
//       count that is not a whole number, quoted text;
//   22, 39 from the line source.
long long read_pair(LineSource& src, double& A, double& B);

// As read_pair, for a table read to its end: when the file ends before the
// pair's first value, null value or slash (nothing but blank lines left),
// returns 0 and leaves A and B alone. A pair that the end of the file cuts
// short is still fault 24.
long long read_pair_or_end(LineSource& src, double& A, double& B);

}  // namespace reader
