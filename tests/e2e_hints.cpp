// End-to-end runs that end with a hint: after the diagnostic and the
// traceback, unchanged, one line that says what to do, where the table read
// tells the cause; and runs whose cause it cannot tell, which have none.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::TempDir;

// The example with line n (1-based) replaced by `text`.
std::string ExampleWithLine(int n, const std::string& text) {
  // example() reads the bundled file anew on each call and returns its own string, so an edit here
  // cannot leak into another case.
  std::string in = e2e::example();
  std::size_t at = 0;
  // Each step moves just past the next newline, so after n - 1 steps `at` is the first character
  // of line n; for n = 1 the loop is skipped and it stays 0. The text must have at least n lines:
  // a failed find gives npos, and npos + 1 wraps to 0, the start of the text.
  for (int k = 1; k < n; ++k) at = in.find('\n', at) + 1;
  // The count stops before the newline, which stays, so the lines below keep their numbers as long
  // as `text` holds no newline itself.
  return in.replace(at, in.find('\n', at) - at, text);
}

// Works on its by-value copy and swaps single characters, so the length and the line breaks stay:
// "0.5 0.9" with '.' and ',' gives "0,5 0,9".
std::string Replaced(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// The example's lines in reverse order: amounts descending.
std::string Reversed() {
  std::istringstream in(e2e::example());
  std::vector<std::string> lines;
  // getline drops the newline, and the loop below puts one back after every line, so the old last
  // line cannot run into the next one even if the file ended without a newline.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it + "\n";
  return out;
}

// Stops right before the path, so a case can append FILE. It is a std::string, not a literal, so
// that + joins it to the pieces in CASES, and it must stay defined above that table, as
// initialization here runs in order of definition.
const std::string SEVERE24 = "kabsmain-rt: severe (24): end-of-file during read, unit 17, file ";
const std::string TRACE = "Traceback, innermost routine first:\n";

// The table fills this by position, so a change in the order of the fields must be made in every
// row too.
struct HintCase {
  const char* name;
  // When true, `input` is not used. This differs from an empty `input`, for which a file of zero
  // bytes is written before the run.
  bool absent;        // no input file at all
  std::string input;  // else its bytes
  // For a "severe" case this equals the number in brackets in its message, 24 or 59; the MATH
  // cases end with 3.
  int status;
  // The whole text, compared exactly. The MATH cases name the file without its folder and so hold
  // no FILE.
  std::string err;    // standard error, with FILE for the input's full path
};

const HintCase CASES[] = {
    {"absent", true, "", 24,
     SEVERE24 + "FILE\n" + TRACE + "  READTRANS  at the end of methane_trans.dat, reading pair 1\n  KABSMAIN\n" +
         "hint: the file is empty; the program creates it when it is missing, so check that the run starts in the "
         "folder of the data; see \"Empty or missing input file\" in doc/guide/program.md\n"},
    {"empty", false, "", 24,
     SEVERE24 + "FILE\n" + TRACE + "  READTRANS  at the end of methane_trans.dat, reading pair 1\n  KABSMAIN\n" +
         "hint: the file is empty; the program creates it when it is missing, so check that the run starts in the "
         "folder of the data; see \"Empty or missing input file\" in doc/guide/program.md\n"},
    {"decimal commas", false, Replaced(e2e::example(), '.', ','), 3,
     "\nrun-time error M6202: MATH\n- log: SING error\n" + TRACE +
         "  EXPSUM  level 5 (16 terms), point 60, line 60 of methane_trans.dat: amount 1, transmission 0\n"
         "  KABSMAIN\n"
         "hint: line 1, \"  1,000000E-03   0,99763524\", looks written with decimal commas: the decimal separator "
         "is the point (0.5, not 0,5), and a comma separates values; see \"Decimal point\" in doc/guide/program.md\n"},
    {"decimal commas and a semicolon", false, ExampleWithLine(3, "0,5;0,93"), 59,
     "kabsmain-rt: severe (59): list-directed I/O syntax error, unit 17, file FILE\n" + TRACE +
         "  READTRANS  at line 3 of methane_trans.dat: \"0,5;0,93\"\n  KABSMAIN\n"
         "hint: line 3, \"0,5;0,93\", looks written with decimal commas: the decimal separator is the point "
         "(0.5, not 0,5), and a comma separates values; see \"Decimal point\" in doc/guide/program.md\n"},
    {"amounts descending", false, Reversed(), 3,
     "\nrun-time error M6203: MATH\n- exp: OVERFLOW error\n" + TRACE +
         "  EXPSUM  level 3 (4 terms), point 15, line 15 of methane_trans.dat: amount 6.509675, transmission "
         "0.21036921\n  KABSMAIN\n"
         "hint: the amounts are not ascending: point 2 (line 2) has amount 82.27241, below the 100 of point 1; "
         "sort the pairs by amount; see \"Ascending amounts\" in doc/guide/program.md\n"},
    {"zero at a starting point", false, "\n" + ExampleWithLine(30, "2.868317E-01 0"), 3,
     "\nrun-time error M6202: MATH\n- log: SING error\n" + TRACE +
         "  EXPSUM  level 1 (1 term), point 30, line 31 of methane_trans.dat: amount 0.2868317, transmission 0\n"
         "  KABSMAIN\n"
         "hint: point 30 (line 31) has transmission 0, and level 1 starts from its logarithm: a transmission at "
         "a starting point must be above 0; see \"Zero and negative transmissions\" in doc/guide/program.md\n"},
    {"negative at a starting point", false, ExampleWithLine(46, "6.509675E+00 -0.25"), 3,
     "\nrun-time error M6201: MATH\n- log: DOMAIN error\n" + TRACE +
         "  EXPSUM  level 2 (2 terms), point 46, line 46 of methane_trans.dat: amount 6.509675, transmission "
         "-0.25\n  KABSMAIN\n"
         "hint: point 46 (line 46) has transmission -0.25, and level 2 starts from its logarithm: a transmission "
         "at a starting point must be above 0; see \"Zero and negative transmissions\" in doc/guide/program.md\n"},
    {"zero where the model is 0 too", false, ExampleWithLine(59, "1E4 0"), 3,
     "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n" + TRACE +
         "  EXPSUM  level 1 (1 term), point 59, line 59 of methane_trans.dat: amount 10000, transmission 0\n"
         "  KABSMAIN\n"
         "hint: point 59 (line 59) has transmission 0, by which its term of the fit error is divided: a "
         "transmission must be above 0; see \"Zero and negative transmissions\" in doc/guide/program.md\n"},
    // Causes the table does not tell: no hint.
    {"zero first amount", false, ExampleWithLine(1, "0 0.99763524"), 3,
     "\nrun-time error M6201: MATH\n- exp: DOMAIN error\n" + TRACE +
         "  EXPSUM  level 5 (16 terms), point 1, line 1 of methane_trans.dat: amount 0, transmission 0.99763524\n"
         "  KABSMAIN\n"},
    {"blank lines only", false, "\n  \n\n", 24,
     SEVERE24 + "FILE\n" + TRACE + "  READTRANS  at the end of methane_trans.dat, reading pair 1\n  KABSMAIN\n"},
    {"malformed value", false, ExampleWithLine(12, "0.5 0.9x"), 59,
     "kabsmain-rt: severe (59): list-directed I/O syntax error, unit 17, file FILE\n" + TRACE +
         "  READTRANS  at line 12 of methane_trans.dat: \"0.5 0.9x\"\n  KABSMAIN\n"},
};

// Rows without a hint are tested by the same comparison: an unexpected hint line would make
// standard error longer than the expected text.
TEST(Hints, FollowTheUnchangedDiagnosticWhereTheTableTellsTheCause) {
  for (const HintCase& c : CASES) {
    // The EXPECT checks below do not stop the loop, so a failure needs the name of its row.
    SCOPED_TRACE(c.name);
    // Made anew for each row, since a run without input creates the file, which the next row must
    // not find.
    TempDir dir;
    if (!c.absent) dir.write("methane_trans.dat", c.input);
    const auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, c.status);
    // A copy, because the table is const and the path is known only once this row's directory
    // exists.
    std::string err = c.err;
    // The search is case-sensitive, so the word "file" before the placeholder does not match.
    const std::size_t file = err.find("FILE");
    // 4 is the length of "FILE". The directory path was already resolved by TempDir, so it matches
    // the one the program shows.
    if (file != std::string::npos) err.replace(file, 4, dir.file("methane_trans.dat"));
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
