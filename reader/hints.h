#pragma once
// Hints: after a diagnostic, one line that says what to do, wherever the
// cause can be told from the table read. Each hint names the section of
// the guide's page on the program that explains its case: the page installed
// with the running program or module, else the page in the source tree. The program and the Python module give
// the same hints.

#include <span>
#include <string>
#include <string_view>

#include "linesource.h"

namespace reader {

// Pairs of a transmission table.
inline constexpr int table_pairs = 60;

// What the reading of a table leaves for the hints: the line where each pair
// starts, and the first pair whose line looks written with decimal commas.
class TableClues {
 public:
  // Notes pair I (1..60), which read_pair read from `src` starting at line
  // `first`; the current line of `src` is the pair's last.
  void note(int I, long long first, const LineSource& src);

  // The line where pair I starts; 0 when the table did not come from a file.
  long long line(int I) const { return line_[I]; }

  // The hint after input fault `e`, met reading pair `pair` from `src`;
  // empty when there is none: an empty file, or decimal commas.
  std::string input_hint(const InputFault& e, int pair, const LineSource& src) const;

  // The hint after a math error of `function` ("exp", "log", "sqrt") at
  // `level` and `point` (0 when unknown) in the fit of the table `amount`,
  // `transmission` (point I at index I-1); empty when there is none.
  // Decimal commas come first, then a transmission of zero or below at the
  // failing point, then amounts out of order.
  std::string math_hint(std::string_view function, int level, int point,
                       std::span<const double, table_pairs> amount,
                       std::span<const double, table_pairs> transmission) const;

 private:
  // Point I, and its line when known: "point 30 (line 32)".
  std::string point_name(int I) const;

  long long line_[table_pairs + 1] = {};
  long long commaline_ = 0;
  std::string commatext_;
};

// Whether `line` looks written with decimal commas: its first two values,
// apart by blanks or a semicolon, are numbers and one of them has a comma
// between digits, as in "0,5 0,93" (which reads as amount 0, transmission 5).
bool decimal_commas(std::string_view line);

// The hint for line `line` of a table, `text`, which looks written with
// decimal commas: what to do, and the guide's section on it.
std::string comma_hint(long long line, const std::string& text);

}  // namespace reader
