/*
 * Renders numbers as right-aligned text of fixed width. The digits come from std::to_chars, which
 * ignores the locale, and one shared helper pads them or replaces them with asterisks; infinities
 * and NaN pass through it by name.
 */
#include "fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace program {

namespace {

std::string right_justify(std::string_view text, int w) {
  // 12345 in 4 columns gives ****; returning here also keeps the unsigned subtraction below from
  // wrapping.
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + std::string(text);
}

// Infinities and NaN have no digits to show; they are named.
std::string_view non_finite(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

std::string sci_field(double x) {
  if (!std::isfinite(x)) return right_justify(non_finite(x), 14);
  // Negative zero compares equal too, so it prints without a sign.
  if (x == 0.0) return " 0.0000000E+00";
  // to_chars gives the exactly rounded digits, halves to even, "d.dddddddde+XX".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 7);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  char esign = s[epos + 1];
  std::string_view edigits = s.substr(epos + 2);
  std::string text(mant);
  // A three-digit exponent gives up the E to stay within 14 columns: -1e100 becomes
  // -1.0000000+100.
  if (edigits.size() <= 2) {
    text += 'E';
    text += esign;
    text += edigits;
  } else {
    text += esign;
    text += edigits;
  }
  return right_justify(text, 14);
}

std::string int_field(std::int32_t v, int w) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return right_justify(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), w);
}

std::string fix_field(double x, int w, int d) {
  if (!std::isfinite(x)) return right_justify(non_finite(x), w);
  // Holds the 309 integer digits of the largest double, a sign, the point and up to 89 decimals.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
  return right_justify(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), w);
}

}  // namespace program
