/*
 * Compares the text that sci_field, int_field and fix_field return with literal fields, so
 * padding, sign and rounding are checked character by character. The first two tests walk tables,
 * with SCOPED_TRACE naming the failing value; the third calls fix_field directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fields.h"

using program::fix_field;
using program::int_field;
using program::sci_field;

namespace {

// The field stays 14 characters wide: an exponent of three digits takes the place of the E, as in
// 1.0000000+100. Negative zero shows no sign.
TEST(ScientificField, RendersTheTableOfValues) {
  const struct {
    double x;
    const char* field;
  } cases[] = {
      {0.0, " 0.0000000E+00"},
      {-0.0, " 0.0000000E+00"},
      {0.0123456789, " 1.2345679E-02"},
      {2.5E-5, " 2.5000000E-05"},
      {10000.0, " 1.0000000E+04"},
      {1.00390625, " 1.0039062E+00"},  // exactly halfway: to the even digit
      {9.999999996, " 1.0000000E+01"},
      {1.0E100, " 1.0000000+100"},
      {1.0E-100, " 1.0000000-100"},
      {-2.5E-300, "-2.5000000-300"},
      {-0.5, "-5.0000000E-01"},
      {std::numeric_limits<double>::denorm_min(), " 4.9406565-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(sci_field(c.x), c.field);
  }
}

TEST(IntegerField, RightJustifiesOrFillsWithAsterisks) {
  const struct {
    int v;
    int w;
    const char* field;
  } cases[] = {
      {0, 3, "  0"},       {0, 5, "    0"},      {812, 5, "  812"},
      {99999, 5, "99999"}, {100000, 5, "*****"}, {-2147483647 - 1, 5, "*****"},
      {-9999, 5, "-9999"}, {-10000, 5, "*****"}, {1000, 3, "***"},
  };
  // A width of 5 holds -9999 but not -10000, whose sign makes six characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(int_field(c.v, c.w), c.field);
  }
}

TEST(FixedField, RoundsToItsDecimals) {
  EXPECT_EQ(fix_field(0.0, 8, 2), "    0.00");
  EXPECT_EQ(fix_field(0.0, 5, 1), "  0.0");
  EXPECT_EQ(fix_field(3.125, 8, 2), "    3.12");  // halfway: to the even digit
  EXPECT_EQ(fix_field(3.375, 8, 2), "    3.38");
  EXPECT_EQ(fix_field(-0.25, 5, 1), " -0.2");
  EXPECT_EQ(fix_field(0.45, 5, 1), "  0.5");     // 0.45 is stored above the half
  // Rounded, this is 1234.6, six characters for a width of 5.
  EXPECT_EQ(fix_field(1234.56, 5, 1), "*****");
  EXPECT_EQ(fix_field(12345.678, 8, 2), "12345.68");
}

}  // namespace
