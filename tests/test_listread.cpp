#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "listread.h"
#include "memlines.h"

namespace {

// Every item starts at this value, so that one left without a value shows.
constexpr double KEEP = 42.0;

struct PairCase {
  std::string input;
  std::vector<std::pair<double, double>> pairs;  // read in turn
  int error = 0;            // then, if not 0, the next pair fails so
  long long line = 0;       // at this line (0: at the end of the file)
};

const std::string X2049(2049, 'x');

const PairCase CASES[] = {
    // The lines read for one pair; the next pair starts on the line after.
    {"0.5 0.9 measured at 296 K\n1 2", {{0.5, 0.9}, {1, 2}}},
    {"0.5 0.9x\n1 2", {}, 59, 1},
    {"0.5\n0.9 1.1\n1 2", {{0.5, 0.9}, {1, 2}}},
    {",0.9\n1 2", {{KEEP, 0.9}, {1, 2}}},
    {"0.5,,\n1 2", {{0.5, KEEP}, {1, 2}}},
    {"0.5 /\n1 2", {{0.5, KEEP}, {1, 2}}},
    {"/\n1 2", {{KEEP, KEEP}, {1, 2}}},
    {"0.5,\n0.9\n1 2", {{0.5, 0.9}, {1, 2}}},
    {"0.5\n,0.9\n1 2", {{0.5, 0.9}, {1, 2}}},
    {"0.5,\n,0.9\n1 2", {{0.5, KEEP}, {1, 2}}},
    {"2*0.5\n1 2", {{0.5, 0.5}, {1, 2}}},
    {"3*0.5\n1 2", {{0.5, 0.5}, {1, 2}}},
    {"2*\n1 2", {{KEEP, KEEP}, {1, 2}}},
    {"T 0.5\n1 2", {{-1.0, 0.5}, {1, 2}}},
    {"(0.5, 7) 0.9\n1 2", {{0.5, 0.9}, {1, 2}}},
    {"'0.5' 0.9\n1 2", {}, 64, 1},
    // Blanks, blank lines and line ends.
    {"\n  \t\r\n0.5\t0.9\r\n\n\r\n1 2\r\n", {{0.5, 0.9}, {1, 2}}},
    {"0.5 \r 0.9", {{0.5, 0.9}}},
    {"0.5\r 0.9", {}, 59, 1},
    {"1 2\n0.5 0.9\r\r\n", {{1, 2}}, 59, 2},
    {"0.5 0.9\r", {}, 59, 1},
    {"\xEF\xBB\xBF" "0.5 0.9\n", {}, 59, 1},
    {"", {}, 24, 0},
    {"\n \n\t\r\n", {}, 24, 0},
    {"1 2\n0.5\n\n", {{1, 2}}, 24, 0},
    // Commas and slashes.
    {" , , 0.9", {{KEEP, KEEP}}},
    {"0.5 , 0.9", {{0.5, 0.9}}},
    {"0.5,0.9,1.1", {{0.5, 0.9}}},
    {"0.5/0.9\n1 2", {{0.5, KEEP}, {1, 2}}},
    {"0.5 0.9)x", {{0.5, 0.9}}},
    {"0.5)", {}, 59, 1},
    // Repeat forms.
    {"1*0.5 0.9", {{0.5, 0.9}}},
    {"1* 0.9", {{KEEP, 0.9}}},
    {"1*,0.9", {{KEEP, 0.9}}},
    {"1*,,0.9", {{KEEP, KEEP}}},
    {"2*,0.9", {{KEEP, KEEP}}},
    {"0*0.5 0.9", {{0.5, 0.9}}},
    {"-3*0.5 0.9", {{0.5, 0.9}}},
    {"99999999999999999999*0.5", {{0.5, 0.5}}},
    {"2*T", {{-1.0, -1.0}}},
    {"2*(0.5, 7)", {{0.5, 0.5}}},
    // After the asterisk only a blank, a comma or the line end give null
    // values; anything else begins the repeated value, here an empty one.
    {"2*/", {}, 59, 1},
    {"1*/ 0.9", {}, 59, 1},
    {"*0.5", {}, 59, 1},
    {"0.5 *", {}, 59, 1},
    {"2*3*4", {}, 59, 1},
    {"2**", {}, 59, 1},
    {"2*0.5x", {}, 59, 1},
    {"2*)", {}, 59, 1},
    {"1.5*0.5", {}, 64, 1},
    {"x*0.5", {}, 64, 1},
    {"+*0.5", {}, 64, 1},
    // The count is everything before the asterisk, a carriage return too.
    {"2\r*0.5", {}, 64, 1},
    {"2*0.5\r 0.9", {}, 59, 1},
    // Truth values.
    {"F .t", {{0.0, -1.0}}},
    {".FALSE. TRUE", {{0.0, -1.0}}},
    {"t,f", {{-1.0, 0.0}}},
    {std::string("T\0,0.9\n1 2", 10), {{-1.0, 0.9}, {1, 2}}},  // a truth value's text ends in NUL
    // Parenthesized pairs.
    {"(0.5,\n 7\n) 0.9", {{0.5, 0.9}}},
    {"(0.5,7)(0.6,8)", {{0.5, 0.6}}},
    {"(0.5, 1E-400) 0.9", {{0.5, 0.9}}},
    {"(0.5 7) 0.9", {}, 59, 1},
    {"(0.5, ) 0.9", {}, 59, 1},
    {"(0.5, 7x) 0.9", {}, 59, 1},
    {"(0.5, 1E400) 0.9", {}, 59, 1},
    {"(0.5, 7 0.9", {}, 59, 1},
    {"(0.5,\n7 8)", {}, 59, 2},
    {"((0.5, 7), 1) 0.9", {}, 59, 1},
    {"(0.5, (7)) 0.9", {}, 59, 1},
    {"(, 7) 0.9", {}, 59, 1},
    {"(1E5.5, 7) 0.9", {}, 64, 1},
    {"(0.5, 7", {}, 24, 0},
    // Quoted text.
    {"\"0.5\" 0.9", {}, 64, 1},
    {"'it''s' 0.9", {}, 64, 1},
    {"''", {}, 64, 1},
    {"1 2\n'abc\ndef' 0.9", {{1, 2}}, 64, 3},
    {"'abc\n", {}, 24, 0},
    {"'" + X2049 + "'", {}, 64, 1},
    {"'" + X2049 + "x'", {}, 59, 1},
    {"'" + X2049 + "x", {}, 59, 1},
    {"'" + X2049.substr(0, 2000) + "\n" + X2049.substr(0, 100), {}, 59, 2},
};

// Line n of `input`, as the line source gives it.
std::string LINEOF(const std::string& input, long long n) {
  std::size_t start = 0;
  for (long long k = 1; k < n; ++k) start = input.find('\n', start) + 1;
  std::string line = input.substr(start, input.find('\n', start) - start);
  if (input.find('\n', start) != std::string::npos && !line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

TEST(ListRead, ReadsEachPairByTheListDirectedRules) {
  for (std::size_t chunk : {1, 65536}) {
    for (const auto& c : CASES) {
      SCOPED_TRACE("input \"" + c.input.substr(0, 40) + "\", chunk " + std::to_string(chunk));
      MEMLINES src(c.input, chunk);
      for (const auto& [a, b] : c.pairs) {
        double A = KEEP, B = KEEP;
        ASSERT_NO_THROW(reader::read_pair(src, A, B));
        EXPECT_EQ(A, a);
        EXPECT_EQ(B, b);
      }
      if (c.error == 0) continue;
      double A = KEEP, B = KEEP;
      try {
        reader::read_pair(src, A, B);
        ADD_FAILURE() << "no error";
      } catch (const reader::InputFault& e) {
        EXPECT_EQ(e.number, c.error);
        EXPECT_EQ(e.line, c.line);
        if (c.line != 0) {
          EXPECT_EQ(e.text, LINEOF(c.input, c.line));
        }
      }
    }
  }
}

TEST(ListRead, GivesTheLineWhereEachPairStarts) {
  // The line of the pair's first value, null value or slash: blank lines
  // before it do not count, and a pair may go on over further lines.
  MEMLINES src("\n \t\n0.5\n\n0.9 1.1\n\n, 2\n/\n3*0.5\n");
  for (long long line : {3, 7, 8, 9}) {
    double A = 0, B = 0;
    EXPECT_EQ(reader::read_pair(src, A, B), line);
  }
}

std::string SIXTYLINES(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + " 0.5\n";
  return s;
}

TEST(ListRead, SixtyPairsReadSixtyLinesAndNothingAfterThem) {
  MEMLINES src(SIXTYLINES(60) + "0.5x 'never read\n\xFF");
  for (int i = 1; i <= 60; ++i) {
    double A = 0, B = 0;
    reader::read_pair(src, A, B);
    EXPECT_EQ(A, i);
  }
}

TEST(ListRead, FiftyNineLinesEndTheFileAtPairSixty) {
  MEMLINES src(SIXTYLINES(59));
  double A = 0, B = 0;
  for (int i = 1; i <= 59; ++i) reader::read_pair(src, A, B);
  try {
    reader::read_pair(src, A, B);
    ADD_FAILURE() << "no error";
  } catch (const reader::InputFault& e) {
    EXPECT_EQ(e.number, 24);
  }
}

}  // namespace
