#include "readtrans.h"

#include <charconv>
#include <cstddef>
#include <string>

#include "linesource.h"
#include "listread.h"
#include "runstop.h"
#include "units.h"

namespace {

constexpr const char* INNAME = "methane_trans.dat";

// The line where each pair starts, for the traceback of a math error.
long long PAIRLINE[expfit::NPTS + 1];

// Characters of a line shown in a diagnostic; a longer line is cut.
constexpr std::size_t SHOWN = 60;

// The start of a line as a diagnostic shows it: in quotes, with what is not
// printable escaped.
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

// The shortest text that reads back as x.
std::string SHORTEST(double x) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return std::string(buf, end);
}

// Where in the file a fault stands, for the traceback.
std::string WHERE(const INPUTERR& e, int pair) {
  const std::string file = INNAME;
  switch (e.number) {
    case 24:
      return "at the end of " + file + ", reading pair " + std::to_string(pair);
    case 22:
    case 39:
      return "reading line " + std::to_string(e.line) + " of " + file;
    default:
      return "at line " + std::to_string(e.line) + " of " + file + ": " + SHOWLINE(e.text);
  }
}

}  // namespace

void READTRANS(double (&UAMT)[expfit::NPTS + 1], double (&TRANS)[expfit::NPTS + 1]) {
  ROUTINE frame("READTRANS");
  UNIT& u = CONNECT(UNITIN, INNAME, ROLE::INPUT);
  FDLINES src(u.fd);
  int I = 1;
  try {
    for (; I <= expfit::NPTS; ++I) PAIRLINE[I] = READPAIR(src, UAMT[I], TRANS[I]);
  } catch (const INPUTERR& e) {
    RUNSTOP(e.number, u.number, u.path, WHERE(e, I));
  }
}

std::string SHOWPAIR(int I, double UAMT, double TRANS) {
  return "point " + std::to_string(I) + ", line " + std::to_string(PAIRLINE[I]) + " of " + INNAME +
         ": amount " + SHORTEST(UAMT) + ", transmission " + SHORTEST(TRANS);
}
