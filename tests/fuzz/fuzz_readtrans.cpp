// Fuzz target for the input step: the bytes are the whole of
// "methane_trans.dat", read as the transmission table is read, 60 pairs in
// turn. Every input must fill the table or fail with one of the input
// errors; anything else traps, and so do broken invariants:
//   - a fault reports a line of the input (0 only at the end of the file),
//     and for a fault in a value that line's text;
//   - the result does not depend on how the bytes arrive (buffer refills);
//   - lines after the last one the 60 pairs read are never looked at;
//   - every stretch of the input that is a number converts as the C library
//     does.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "listread.h"
#include "memlines.h"
#include "numparse.h"

namespace {

constexpr int NPTS = 60;  // pairs of the transmission table

void CHECK(bool ok) {
  if (!ok) __builtin_trap();
}

struct OUTCOME {
  int number = 0;  // 0: the table is filled
  long long line = 0;
  std::string text;
  long long linesread = 0;  // by the 60 pairs, when they are all read
  double UAMT[NPTS + 1] = {};
  double TRANS[NPTS + 1] = {};
};

OUTCOME READTABLE(const std::string& bytes, std::size_t chunk) {
  OUTCOME r;
  MEMLINES src(bytes, chunk);
  try {
    for (int I = 1; I <= NPTS; ++I) reader::read_pair(src, r.UAMT[I], r.TRANS[I]);
    r.linesread = src.number();
  } catch (const reader::InputFault& e) {
    r.number = e.number;
    r.line = e.line;
    r.text = e.text;
  } catch (...) {
    __builtin_trap();
  }
  return r;
}

bool SAME(const OUTCOME& a, const OUTCOME& b) {
  return a.number == b.number && a.line == b.line && a.text == b.text &&
         a.linesread == b.linesread && std::memcmp(a.UAMT, b.UAMT, sizeof a.UAMT) == 0 &&
         std::memcmp(a.TRANS, b.TRANS, sizeof a.TRANS) == 0;
}

// Where each line of the input starts, and one entry past the last line.
std::vector<std::size_t> LINESTARTS(const std::string& bytes) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = bytes.find('\n'); k != std::string::npos; k = bytes.find('\n', k + 1))
    starts.push_back(k + 1);
  if (starts.back() < bytes.size()) starts.push_back(bytes.size());
  return starts;
}

// Line n (1-based) as the line source gives it.
std::string LINEOF(const std::string& bytes, const std::vector<std::size_t>& starts,
                   long long n) {
  const std::size_t b = starts[n - 1], e = starts[n];
  std::string line = bytes.substr(b, e - b);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

bool DIGIT(char c) { return c >= '0' && c <= '9'; }
bool SIGN(char c) { return c == '+' || c == '-'; }

// The number grammar, checked on its own, and the value strtod gives for it.
// Returns false when `t` is no number.
bool REFERENCE(std::string_view t, double& v, bool& negexp) {
  std::size_t k = 0;
  std::string c;  // the number as strtod reads it
  if (k < t.size() && SIGN(t[k])) c += t[k++];
  bool digit = false, point = false;
  for (; k < t.size() && (DIGIT(t[k]) || (t[k] == '.' && !point)); ++k) {
    digit |= DIGIT(t[k]);
    point |= t[k] == '.';
    c += t[k];
  }
  if (!digit) return false;
  negexp = false;
  if (k < t.size()) {
    const bool letter = std::string_view("EDQedq").find(t[k]) != std::string_view::npos;
    if (!letter && !SIGN(t[k])) return false;
    if (letter) ++k;
    std::string e = "e";
    const bool sign = k < t.size() && SIGN(t[k]);
    if (sign) {
      negexp = t[k] == '-';
      e += t[k++];
    }
    const std::size_t first = k;
    while (k < t.size() && DIGIT(t[k])) e += t[k++];
    // Only a bare letter may go without digits.
    if (k < t.size() || (sign && k == first)) return false;
    if (k > first) c += e;
  }
  v = std::strtod(c.c_str(), nullptr);
  return true;
}

void CHECKNUMBER(std::string_view t) {
  double v = 42.0, ref = 0.0;
  bool negexp = false;
  const int e = reader::parse_number(t, v);
  if (!REFERENCE(t, ref, negexp)) {
    CHECK((e == 59 || e == 64) && v == 42.0);
    return;
  }
  // A nonzero digit before the exponent: the value is not zero.
  const bool nonzero = t.find_first_of("123456789") < t.find_first_of("EDQedq+-", 1);
  if (std::isinf(ref) || (ref == 0.0 && nonzero && !negexp)) {
    CHECK(e == 64 && v == 42.0);
    return;
  }
  // The nearest double; too small for one, with a negative exponent, a zero
  // of the number's sign, as strtod gives it.
  CHECK(e == 0 && std::memcmp(&v, &ref, sizeof v) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::size_t> starts = LINESTARTS(bytes);
  const long long nlines = static_cast<long long>(starts.size()) - 1;

  const OUTCOME r = READTABLE(bytes, 65536);
  switch (r.number) {
    case 0:
      CHECK(r.linesread >= NPTS && r.linesread <= nlines);
      break;
    case 24:
      CHECK(r.line == 0);
      break;
    case 59:
    case 64:
      CHECK(r.line >= 1 && r.line <= nlines && r.text == LINEOF(bytes, starts, r.line));
      break;
    case 22:
    case 39:
      CHECK(r.line >= 1 && r.line <= nlines + 1);
      break;
    default:
      __builtin_trap();
  }

  // Lines and line ends split across refills of the line buffer.
  CHECK(SAME(r, READTABLE(bytes, 7)));

  // Whatever follows the lines read by the 60 pairs is never read.
  if (r.number == 0) {
    std::string cut = bytes.substr(0, starts[r.linesread]);
    if (cut.back() != '\n') cut += '\n';
    CHECK(SAME(r, READTABLE(cut + "'\xFF)*\r\r\n", 65536)));
  }

  // Every stretch between the characters that end values, taken as a number.
  const std::string_view all(bytes);
  for (std::size_t b = 0, e = 0; e != std::string_view::npos; b = e + 1) {
    e = all.find_first_of(" \t,/)*\n", b);
    CHECKNUMBER(all.substr(b, e - b));
  }
  return 0;
}
