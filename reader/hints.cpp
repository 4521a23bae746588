#include "hints.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

#include "errtext.h"
#include "showline.h"

namespace {

// The guide's page that explains the hints, in the source tree and, below an
// installation prefix, in KABS_GUIDE_DIR.
constexpr const char* guide_page_name = "program.md";
constexpr const char* source_guide_dir = "doc/guide";

// How far above the folder of the running code its installation prefix can
// lie: the program is in PREFIX/bin, the Python module in
// PREFIX/lib/pythonX.Y/site-packages/expfit.
constexpr int prefix_levels = 4;

// The page as the hints name it: the installed page of the prefix where the
// running program or Python module lies, else the page in the source tree
// (a build tree, or a package installed without the guide).
std::string find_guide_page() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path object;
  Dl_info info{};
  link_map* map = nullptr;
  // The main program's link map has an empty name; a shared object's (the
  // module) names its file.
  if (dladdr1(reinterpret_cast<void*>(&find_guide_page), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name[0] != '\0')
    object = fs::weakly_canonical(map->l_name, ec);
  else
    object = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && object.is_absolute()) {
    fs::path dir = object.parent_path();
    for (int up = 0; up < prefix_levels && dir.has_relative_path(); ++up) {
      dir = dir.parent_path();
      const fs::path page = dir / KABS_GUIDE_DIR / guide_page_name;
      if (fs::is_regular_file(page, ec)) return page.string();
    }
  }
  return std::string(source_guide_dir) + "/" + guide_page_name;
}

const std::string& guide_page() {
  static const std::string page = find_guide_page();
  return page;
}

// Where each case is explained.
std::string SEE(const char* section) { return std::string("; see \"") + section + "\" in " + guide_page(); }

bool ISDIGIT(char c) { return c >= '0' && c <= '9'; }

// Passes over digits from `at`; the position after them.
std::size_t DIGITS(std::string_view s, std::size_t at) {
  while (at < s.size() && ISDIGIT(s[at])) ++at;
  return at;
}

// A number from `at`, written with a decimal point or a decimal comma:
// optional sign, digits, then a point and any digits or a comma and digits,
// then an optional exponent. The position after it, or npos when there is none;
// `comma` tells whether it has a decimal comma.
std::size_t NUMBER(std::string_view s, std::size_t at, bool& comma) {
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
  std::size_t end = DIGITS(s, at);
  if (end == at) return std::string_view::npos;
  comma = false;
  if (end < s.size() && s[end] == '.') {
    end = DIGITS(s, end + 1);
  } else if (end + 1 < s.size() && s[end] == ',' && ISDIGIT(s[end + 1])) {
    comma = true;
    end = DIGITS(s, end + 1);
  }
  if (end < s.size() && std::string_view("EeDdQq").find(s[end]) != std::string_view::npos) {
    std::size_t e = end + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    const std::size_t digits = DIGITS(s, e);
    if (digits > e) end = digits;
  }
  return end;
}

bool APART(char c) { return c == ' ' || c == '\t' || c == ';'; }

std::string COMMAHINT(long long line, const std::string& text) {
  return "line " + std::to_string(line) + ", " + SHOWLINE(text) +
         ", looks written with decimal commas: the decimal separator is the point (0.5, not 0,5), "
         "and a comma separates values" + SEE("Decimal point");
}

}  // namespace

bool DECIMALCOMMAS(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  bool first = false, second = false;
  at = NUMBER(line, at, first);
  if (at == std::string_view::npos || at == line.size() || !APART(line[at])) return false;
  while (at < line.size() && APART(line[at])) ++at;
  at = NUMBER(line, at, second);
  if (at == std::string_view::npos) return false;
  if (at < line.size() && !APART(line[at]) && line[at] != '\r') return false;
  return first || second;
}

void TABLECLUES::NOTE(int I, long long first, const LINESOURCE& src) {
  line_[I] = first;
  // A pair over several lines is no pair of two decimal-comma numbers.
  if (commaline_ == 0 && src.number() == first && DECIMALCOMMAS(src.line())) {
    commaline_ = first;
    commatext_ = src.line();
  }
}

std::string TABLECLUES::POINT(int I) const {
  std::string s = "point " + std::to_string(I);
  if (line_[I] > 0) s += " (line " + std::to_string(line_[I]) + ")";
  return s;
}

std::string TABLECLUES::INPUTHINT(const INPUTERR& e, int pair, const LINESOURCE& src) const {
  if (e.number == severe::end_of_file && pair == 1 && src.number() == 0)
    return "the file is empty; the program creates it when it is missing, so check that the run starts in "
           "the folder of the data" + SEE("Empty or missing input file");
  if (commaline_ > 0) return COMMAHINT(commaline_, commatext_);
  if (e.line > 0 && DECIMALCOMMAS(e.text)) return COMMAHINT(e.line, e.text);
  return {};
}

std::string TABLECLUES::MATHHINT(std::string_view function, int level, int point,
                                 std::span<const double, TABLEPAIRS> amount,
                                 std::span<const double, TABLEPAIRS> transmission) const {
  if (commaline_ > 0) return COMMAHINT(commaline_, commatext_);
  if (point >= 1 && point <= TABLEPAIRS && transmission[point - 1] <= 0.0) {
    const std::string at = POINT(point) + " has transmission " + SHOWNUMBER(transmission[point - 1]);
    const std::string see = SEE("Zero and negative transmissions");
    if (function == "log")
      return at + ", and level " + std::to_string(level) +
             " starts from its logarithm: a transmission at a starting point must be above 0" + see;
    if (function == "sqrt")
      return at + ", by which its term of the fit error is divided: a transmission must be above 0" + see;
  }
  for (int I = 2; I <= TABLEPAIRS; ++I) {
    if (amount[I - 1] < amount[I - 2])
      return "the amounts are not ascending: " + POINT(I) + " has amount " + SHOWNUMBER(amount[I - 1]) +
             ", below the " + SHOWNUMBER(amount[I - 2]) + " of point " + std::to_string(I - 1) +
             "; sort the pairs by amount" + SEE("Ascending amounts");
  }
  return {};
}
