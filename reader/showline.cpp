#include "showline.h"

#include <charconv>
#include <cstddef>

namespace {

// Characters of a line shown in a diagnostic; a longer line is cut.
constexpr std::size_t SHOWN = 60;

}  // namespace

std::string SHOWLINE(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string s = "\"";
  const std::size_t n = text.size() < SHOWN ? text.size() : SHOWN;
  for (std::size_t k = 0; k < n; ++k) {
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
          s += HEX[c >> 4];
          s += HEX[c & 0xF];
        }
    }
  }
  s += '"';
  if (text.size() > SHOWN) s += "...";
  return s;
}

std::string SHOWNUMBER(double x) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return std::string(buf, end);
}
