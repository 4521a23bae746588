/*
 * Turns input text and numbers into printable ASCII for a one-line diagnostic.
 */
#include "showline.h"

#include <charconv>
#include <cstddef>

namespace reader {

namespace {

// Characters of a line shown in a diagnostic; a longer line is cut.
constexpr std::size_t shown_length = 60;

}  // namespace

std::string show_line(const std::string& text) {
  static const char hex_digits[] = "0123456789ABCDEF";
  std::string s = "\"";
  // Counts input bytes, not output: 60 zero bytes, each shown as \x00, fill 240 characters.
  const std::size_t n = text.size() < shown_length ? text.size() : shown_length;
  for (std::size_t k = 0; k < n; ++k) {
    // Unsigned, so byte 0xE9 gives indexes 14 and 9, not a negative one.
    const unsigned char c = static_cast<unsigned char>(text[k]);
    switch (c) {
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          s += static_cast<char>(c);
        } else {
          s += "\\x";
          s += hex_digits[c >> 4];
          s += hex_digits[c & 0xF];
        }
    }
  }
  s += '"';
  if (text.size() > shown_length) s += "...";
  return s;
}

std::string show_number(double x) {
  // The shortest form of a double needs at most 24 characters, so this has room.
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return std::string(buf, end);
}

}  // namespace reader
