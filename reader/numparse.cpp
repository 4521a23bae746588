#include "numparse.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "severe.h"

namespace reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exp_letter(char c) {
  switch (c) {
    case 'E': case 'D': case 'Q': case 'e': case 'd': case 'q': return true;
    default: return false;
  }
}

// Error 59 checks, made on the characters alone before the form is looked at.
bool chars_ok(std::string_view t) {
  bool point = false;
  bool letter = false;
  bool digit = false;  // seen so far; checked at the letter and at the end
  for (std::size_t k = 0; k < t.size(); ++k) {
    char c = t[k];
    bool last = k + 1 == t.size();
    if (is_digit(c)) {
      digit = true;
    } else if (is_sign(c)) {
      if (last) return false;
      char next = t[k + 1];
      if (is_sign(next) || is_exp_letter(next)) return false;
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if (is_exp_letter(c)) {
      if (letter || !digit) return false;
      letter = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Written exponents are clamped here: far beyond the range of doubles, yet
// safe from overflow when the digit count of the mantissa is added.
constexpr std::int64_t exponent_clamp = INT64_C(1) << 40;

// Digits kept for the conversion. A value halfway between two doubles has
// at most 767 significant digits, so beyond this many a dropped nonzero
// tail can stand as a single nonzero digit without changing the rounding.
constexpr std::size_t max_digits = 800;

}  // namespace

int parse_number(std::string_view t, double& value) {
  if (!chars_ok(t)) return severe::syntax_error;

  // Form: [sign] digits [. digits] [letter [sign] digits | sign digits].
  std::size_t k = 0;
  bool negative = false;
  if (k < t.size() && is_sign(t[k])) negative = t[k++] == '-';
  const std::size_t mbeg = k;
  bool mdigit = false;
  while (k < t.size() && (is_digit(t[k]) || t[k] == '.')) mdigit |= is_digit(t[k++]);
  const std::size_t mend = k;
  if (!mdigit) return severe::conversion_error;
  bool negexp = false;
  std::int64_t exp = 0;
  if (k < t.size()) {
    // The characters passed, so an exponent letter or a sign follows the
    // mantissa, and a sign is never the last character.
    if (is_exp_letter(t[k])) ++k;
    if (k < t.size() && is_sign(t[k])) negexp = t[k++] == '-';
    for (; k < t.size() && is_digit(t[k]); ++k)
      if (exp < exponent_clamp) exp = exp * 10 + (t[k] - '0');
    if (k < t.size()) return severe::conversion_error;
    if (negexp) exp = -exp;
  }

  // The mantissa as significant digits d1 d2 ... dn and a scale s, the
  // value being 0.d1d2...dn times ten to the power s.
  char digits[max_digits + 1];
  std::size_t n = 0;       // digits kept
  std::size_t nz = 0;      // digits kept up to the last nonzero one
  bool dropped = false;    // a nonzero digit beyond the kept ones
  std::int64_t scale = 0;  // counts integer digits, less leading zeros
  bool inint = true;
  for (std::size_t j = mbeg; j < mend; ++j) {
    char c = t[j];
    if (c == '.') {
      inint = false;
      continue;
    }
    if (n == 0 && c == '0') {
      if (!inint) --scale;
      continue;
    }
    if (inint) ++scale;
    if (n < max_digits) {
      digits[n++] = c;
      if (c != '0') nz = n;
    } else if (c != '0') {
      dropped = true;
    }
  }
  if (n == 0) {
    value = negative ? -0.0 : 0.0;
    return 0;
  }
  // A dropped nonzero tail stands as one nonzero digit after all kept ones;
  // without one, trailing zeros go.
  if (dropped)
    digits[n++] = '1';
  else
    n = nz;
  const std::int64_t e10 = scale + exp;  // the value lies in [10^(e10-1), 10^e10)

  double v = 0.0;
  bool inrange = false;
  // Outside these bounds the value is beyond the largest double (1.8E308) or
  // below half the smallest subnormal (2.5E-324) for certain.
  if (e10 >= -324 && e10 <= 309) {
    char text[max_digits + 16];
    char* p = text;
    *p++ = '.';
    for (std::size_t j = 0; j < n; ++j) *p++ = digits[j];
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, e10).ptr;
    inrange = std::from_chars(text, p, v).ec == std::errc();
  }
  if (!inrange) {
    // Too large is always an error; too small is a zero of the number's
    // sign when written with a negative exponent.
    if (e10 > 0 || !negexp) return severe::conversion_error;
    v = 0.0;
  }
  value = negative ? -v : v;
  return 0;
}

}  // namespace reader
