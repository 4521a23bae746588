#include "hints.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "listread.h"
#include "memlines.h"

namespace {

TEST(Hints, DecimalCommasAreTwoNumbersOneWithACommaBetweenDigits) {
  const struct {
    const char* line;
    bool commas;
  } cases[] = {
      {"0,5 0,93", true},
      {"  1,000000E-03   0,99763524", true},
      {"0,5;0,93", true},
      {"0,5\t0,93 measured", true},
      {"100 0,5", true},
      {"-1,5d-3 0.9", true},
      {"0,5 0,93\r", true},
      // Commas that separate values, and lines that are no two numbers.
      {"0.5 0.9", false},
      {"0.5,0.9", false},
      {"0.5, 0.9", false},
      {"1,1", false},
      {"1,1 measured", false},
      {",0.9", false},
      {"0,5 0,9x", false},
      {"(0,5, 7) 0.9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reader::decimal_commas(c.line), c.commas) << c.line;
}

// The clues of reading `bytes` pair by pair until its first fault, and that
// fault's hint ("" when it reads through).
struct Reading {
  reader::TableClues clues;
  std::string inputhint;
};

Reading Read(const std::string& bytes) {
  Reading r;
  MEMLINES src(bytes);
  double u = 0.0, t = 0.0;
  int I = 1;
  try {
    for (; I <= reader::table_pairs; ++I) r.clues.note(I, reader::read_pair(src, u, t), src);
  } catch (const reader::InputFault& e) {
    r.inputhint = r.clues.input_hint(e, I, src);
  }
  return r;
}

std::string Lines(int n, const std::string& line) {
  std::string s;
  for (int k = 0; k < n; ++k) s += line + "\n";
  return s;
}

TEST(Hints, InputFaultsOfAnEmptyFileOrOfDecimalCommas) {
  EXPECT_EQ(Read("").inputhint.rfind("the file is empty; ", 0), 0u);
  // Blank lines are no empty file, and a file cut short has no hint.
  EXPECT_EQ(Read("\n \n").inputhint, "");
  EXPECT_EQ(Read(Lines(59, "0.5 0.9")).inputhint, "");
  // Decimal commas on the first such line read, even before another fault.
  EXPECT_EQ(Read(Lines(3, "0.5 0.9") + "0,5 0,9\n0,5;0,9\n").inputhint.rfind("line 4, \"0,5 0,9\", looks", 0), 0u);
  EXPECT_EQ(Read("0.5 0.9\n0,5;0,9x\n").inputhint, "");
}

TEST(Hints, MathErrorsOfBadReadingsAndOfAmountsOutOfOrder) {
  std::array<double, reader::table_pairs> u{}, t{};
  for (int i = 0; i < reader::table_pairs; ++i) {
    u[i] = 0.01 * (i + 1);
    t[i] = 0.5;
  }
  const reader::TableClues none;
  // Without lines the points alone are named.
  t[29] = 0.0;
  EXPECT_EQ(none.math_hint("log", 1, 30, u, t).rfind("point 30 has transmission 0, and level 1 starts", 0), 0u);
  EXPECT_EQ(none.math_hint("sqrt", 1, 30, u, t).rfind("point 30 has transmission 0, by which", 0), 0u);
  t[29] = -0.0;
  EXPECT_EQ(none.math_hint("sqrt", 1, 30, u, t).rfind("point 30 has transmission -0, by which", 0), 0u);
  // A failing point with a positive reading says nothing of it.
  t[29] = 0.5;
  EXPECT_EQ(none.math_hint("log", 1, 30, u, t), "");
  EXPECT_EQ(none.math_hint("exp", 5, 0, u, t), "");
  u[11] = 0.001;
  EXPECT_EQ(none.math_hint("exp", 2, 7, u, t),
            "the amounts are not ascending: point 12 has amount 0.001, below the 0.11 of point 11; sort the "
            "pairs by amount; see \"Ascending amounts\" in doc/guide/program.md");
  // Equal amounts are in order.
  u[11] = u[10];
  EXPECT_EQ(none.math_hint("exp", 2, 7, u, t), "");
  // With the lines of a file; decimal commas first.
  const Reading lined = Read("\n" + Lines(60, "0.5 0.9"));
  t[29] = 0.0;
  EXPECT_EQ(lined.clues.math_hint("log", 1, 30, u, t).rfind("point 30 (line 31) has transmission 0", 0), 0u);
  const Reading commas = Read(Lines(59, "0.5 0.9") + "1,0 0,5\n");
  EXPECT_EQ(commas.clues.math_hint("log", 1, 30, u, t).rfind("line 60, \"1,0 0,5\", looks written", 0), 0u);
  // A pair over two lines is no pair of decimal-comma numbers.
  const Reading over = Read(Lines(59, "0.5 0.9") + "0.5\n0,9 1\n");
  EXPECT_EQ(over.clues.math_hint("exp", 1, 0, u, t), "");
}

TEST(Hints, EachNamesASectionOfTheGuide) {
  std::array<double, reader::table_pairs> u{}, t{};
  for (int i = 0; i < reader::table_pairs; ++i) {
    u[i] = reader::table_pairs - i;
    t[i] = 0.0;
  }
  const reader::TableClues none;
  const std::vector<std::string> hints = {
      Read("").inputhint,
      Read("0,5 0,9\n").inputhint,
      none.math_hint("log", 1, 30, u, t),
      none.math_hint("sqrt", 1, 30, u, t),
      none.math_hint("exp", 1, 30, u, t),
  };
  std::ifstream f(GUIDE_PROGRAM_PATH);
  const std::string guide{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(guide.empty());
  const std::string see = "; see \"", end = "\" in doc/guide/program.md";
  for (const std::string& hint : hints) {
    const std::size_t at = hint.rfind(see);
    ASSERT_NE(at, std::string::npos) << hint;
    ASSERT_EQ(hint.substr(hint.size() - end.size()), end) << hint;
    const std::string section = hint.substr(at + see.size(), hint.size() - end.size() - at - see.size());
    EXPECT_NE(guide.find("\n### " + section + "\n"), std::string::npos) << section;
  }
}

}  // namespace
