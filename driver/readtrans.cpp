#include "readtrans.h"

#include <charconv>
#include <cstddef>
#include <string>

#include "linesource.h"
#include "listread.h"
#include "runstop.h"
#include "showline.h"
#include "units.h"

namespace {

constexpr const char* INNAME = "methane_trans.dat";

// The line where each pair starts, for the traceback of a math error.
long long PAIRLINE[expfit::NPTS + 1];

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
