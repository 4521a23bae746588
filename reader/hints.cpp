#include "hints.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

#include "errtext.h"
#include "showline.h"

namespace reader {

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
std::string see_guide(const char* section) { return std::string("; see \"") + section + "\" in " + guide_page(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Passes over digits from `at`; the position after them.
std::size_t digits_end(std::string_view s, std::size_t at) {
  while (at < s.size() && is_digit(s[at])) ++at;
  return at;
}

// A number from `at`, written with a decimal point or a decimal comma:
// optional sign, digits, then a point and any digits or a comma and digits,
// then an optional exponent. The position after it, or npos when there is none;
// `comma` tells whether it has a decimal comma.
std::size_t number_end(std::string_view s, std::size_t at, bool& comma) {
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
  std::size_t end = digits_end(s, at);
  if (end == at) return std::string_view::npos;
  comma = false;
  if (end < s.size() && s[end] == '.') {
    end = digits_end(s, end + 1);
  } else if (end + 1 < s.size() && s[end] == ',' && is_digit(s[end + 1])) {
    comma = true;
    end = digits_end(s, end + 1);
  }
  if (end < s.size() && std::string_view("EeDdQq").find(s[end]) != std::string_view::npos) {
    std::size_t e = end + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    const std::size_t digits = digits_end(s, e);
    if (digits > e) end = digits;
  }
  return end;
}

bool is_apart(char c) { return c == ' ' || c == '\t' || c == ';'; }

}  // namespace

std::string comma_hint(long long line, const std::string& text) {
  return "line " + std::to_string(line) + ", " + show_line(text) +
         ", looks written with decimal commas: the decimal separator is the point (0.5, not 0,5), "
         "and a comma separates values" + see_guide("Decimal point");
}

bool decimal_commas(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  bool first = false, second = false;
  at = number_end(line, at, first);
  if (at == std::string_view::npos || at == line.size() || !is_apart(line[at])) return false;
  while (at < line.size() && is_apart(line[at])) ++at;
  at = number_end(line, at, second);
  if (at == std::string_view::npos) return false;
  if (at < line.size() && !is_apart(line[at]) && line[at] != '\r') return false;
  return first || second;
}

void TableClues::note(int I, long long first, const LineSource& src) {
  line_[I] = first;
  // A pair over several lines is no pair of two decimal-comma numbers.
  if (commaline_ == 0 && src.number() == first && decimal_commas(src.line())) {
    commaline_ = first;
    commatext_ = src.line();
  }
}

std::string TableClues::point_name(int I) const {
  std::string s = "point " + std::to_string(I);
  if (line_[I] > 0) s += " (line " + std::to_string(line_[I]) + ")";
  return s;
}

std::string TableClues::input_hint(const InputFault& e, int pair, const LineSource& src) const {
  if (e.number == severe::end_of_file && pair == 1 && src.number() == 0)
    return "the file is empty; the program creates it when it is missing, so check that the run starts in "
           "the folder of the data" + see_guide("Empty or missing input file");
  if (commaline_ > 0) return comma_hint(commaline_, commatext_);
  if (e.line > 0 && decimal_commas(e.text)) return comma_hint(e.line, e.text);
  return {};
}

std::string TableClues::math_hint(std::string_view function, int level, int point,
                                 std::span<const double, table_pairs> amount,
                                 std::span<const double, table_pairs> transmission) const {
  if (commaline_ > 0) return comma_hint(commaline_, commatext_);
  if (point >= 1 && point <= table_pairs && transmission[point - 1] <= 0.0) {
    const std::string at = point_name(point) + " has transmission " + show_number(transmission[point - 1]);
    const std::string see = see_guide("Zero and negative transmissions");
    if (function == "log")
      return at + ", and level " + std::to_string(level) +
             " starts from its logarithm: a transmission at a starting point must be above 0" + see;
    if (function == "sqrt")
      return at + ", by which its term of the fit error is divided: a transmission must be above 0" + see;
  }
  for (int I = 2; I <= table_pairs; ++I) {
    if (amount[I - 1] < amount[I - 2])
      return "the amounts are not ascending: " + point_name(I) + " has amount " + show_number(amount[I - 1]) +
             ", below the " + show_number(amount[I - 2]) + " of point " + std::to_string(I - 1) +
             "; sort the pairs by amount" + see_guide("Ascending amounts");
  }
  return {};
}

}  // namespace reader
