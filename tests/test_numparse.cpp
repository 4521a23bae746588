#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string>

#include "numparse.h"

namespace {

struct NumCase {
  std::string text;
  int error;     // 0: converts to `value`
  double value;
};

const std::string ZEROS400(400, '0');
const std::string ZEROS1000(1000, '0');

const NumCase CASES[] = {
    // The forms of a number.
    {"5", 0, 5.0},
    {"5.", 0, 5.0},
    {".5", 0, 0.5},
    {"+5.25", 0, 5.25},
    {"-.5e1", 0, -5.0},
    {"007", 0, 7.0},
    {"1.5E-3", 0, 0.0015},
    {"1.5e-3", 0, 0.0015},
    {"1.5D-3", 0, 0.0015},
    {"1.5d-3", 0, 0.0015},
    {"1.5Q-3", 0, 0.0015},
    {"1.5q-3", 0, 0.0015},
    {"1.5-3", 0, 0.0015},
    {"1.-3", 0, 0.001},
    {"1+3", 0, 1000.0},
    {"1d+3", 0, 1000.0},
    {"2.5E", 0, 2.5},
    {"0.1", 0, 0.1},
    // Character-level faults come before form-level ones.
    {"2+", 59, 0},
    {"1.5E-", 59, 0},
    {"1-E5", 59, 0},
    {"1..5", 59, 0},
    {"E5", 59, 0},
    {".E5", 59, 0},
    {"+", 59, 0},
    {".", 59, 0},
    {"0.5x", 59, 0},
    {"0.5\r", 59, 0},
    {"\xEF\xBB\xBF" "1", 59, 0},
    {"1E+-5", 59, 0},
    {"--1", 59, 0},
    {"1E5D2", 59, 0},
    {"1.5.", 59, 0},
    {"1E5.5", 64, 0},
    {"1E5+3", 64, 0},
    {"1-2-3", 64, 0},
    {"5-.5", 64, 0},
    {"1E.5", 64, 0},
    {".-5", 64, 0},  // a digit, but none in the mantissa
    // Range: subnormal values stay, overflow is an error, underflow is a
    // signed zero only when written with a negative exponent.
    {"1E-400", 0, 0.0},
    {"-1E-400", 0, -0.0},
    {"1-400", 0, 0.0},
    {"1E-99999999999999999999", 0, 0.0},
    {"2.4E-324", 0, 0.0},
    {"2.5E-324", 0, 0x1p-1074},
    {"4.9406564584124654E-324", 0, 0x1p-1074},
    {"2.2250738585072011E-308", 0, 0x0.fffffffffffffp-1022},
    {"1.7976931348623157E308", 0, DBL_MAX},
    {"-1.7976931348623158E308", 0, -DBL_MAX},
    {"1.7976931348623159E308", 64, 0},
    {"1E400", 64, 0},
    {"1+400", 64, 0},
    {"1E99999999999999999", 64, 0},
    {"1" + ZEROS400 + "E-10", 64, 0},
    {"0." + ZEROS400 + "1", 64, 0},
    {"0E999999", 0, 0.0},
    {"0.000", 0, 0.0},
    {"-0", 0, -0.0},
    {"0." + std::string(100000, '0') + "1E100001", 0, 1.0},
    // Correct rounding of long digit strings: 2^53 + 1 is halfway between
    // two doubles, so even a far-off nonzero digit decides.
    {"9007199254740993", 0, 9007199254740992.0},
    {"9007199254740993." + ZEROS1000, 0, 9007199254740992.0},
    {"9007199254740993." + ZEROS1000 + "1", 0, 9007199254740994.0},
    {"9007199254740993" + ZEROS1000 + "E-1000", 0, 9007199254740992.0},
    // Beyond the digits kept, a nonzero digit only marks the value as above
    // the kept ones, after their trailing zeros.
    {"0.5" + std::string(800, '0') + "1", 0, 0.5},
    {"0.9637" + std::string(797, '0') + "1", 0, 0.9637},
};

TEST(NumParse, ConvertsOrRefusesEachValueText) {
  for (const auto& c : CASES) {
    const std::string shown = c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text;
    double v = 42.0;
    EXPECT_EQ(reader::parse_number(c.text, v), c.error) << shown;
    if (c.error == 0)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.value))
          << shown << " gave " << v;
    else
      EXPECT_EQ(v, 42.0) << shown;
  }
}

}  // namespace
