#include "listread.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "severe.h"
#include "numparse.h"

namespace reader {

namespace {

// Passed over where a value is sought.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Ends a value and stays in place for what follows. A carriage return does
// not end a value: one inside or directly after a value is a syntax error.
bool ends_value(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '*';
}

// Longest quoted text that is read to its end (and then refused).
constexpr std::size_t max_quoted = 2049;

// The reading of one pair. Everything here lives for one pair only: the
// position in the current line, the last non-blank character read (for the
// comma rule) and a pending repeat form.
class PairReader {
 public:
  // Each pair starts on a new line.
  explicit PairReader(LineSource& src) : src_(src) { new_line(); }

  // The line of the pair's first non-blank character.
  long long first_line() const { return first_; }

  // Serves one item: stores its value in x, or leaves x alone for a null
  // value. False when a slash ends the pair instead.
  bool item(double& x) {
    if (repeats_ > 0) {
      --repeats_;
      if (!repnull_) x = repval_;
      return true;
    }
    for (;;) {
      skip_blanks();
      if (first_ == 0) first_ = src_.number();
      if (current() == '/') return false;
      if (current() != ',') break;
      // A comma after a value only separates; one after another comma, or
      // before anything else of the pair, is a null value.
      ++pos_;
      const bool null = last_ == ',' || last_ == ' ';
      last_ = ',';
      if (null) return true;
    }
    std::string_view count;
    if (value(x, count)) return true;
    repeat(count);
    return item(x);
  }

 private:
  LineSource& src_;
  long long first_ = 0;  // line of the first non-blank character, once found
  std::size_t pos_ = 0;
  char last_ = ' ';  // none yet: a blank, in which no value ends
  int repeats_ = 0;   // items still to be served by a repeat form
  bool repnull_ = false;
  double repval_ = 0.0;

  const std::string& line_text() const { return src_.line(); }
  bool at_end() const { return pos_ >= line_text().size(); }
  char current() const { return line_text()[pos_]; }

  [[noreturn]] void fail(int number) const { throw InputFault{number, src_.number(), line_text()}; }

  void new_line() {
    if (!src_.next_line()) throw InputFault{severe::end_of_file, 0, {}};
    pos_ = 0;
  }

  // Passes over blanks and line ends to the next other character.
  void skip_blanks() {
    for (;;) {
      while (!at_end() && is_blank(current())) ++pos_;
      if (!at_end()) return;
      new_line();
    }
  }

  // Takes the text of a value up to the character that ends it, which stays.
  // A carriage return in the text of a value is a syntax error; in a repeat
  // count, the text before an asterisk, it makes the count no whole number.
  std::string_view value_text() {
    const std::size_t start = pos_;
    while (!at_end() && !ends_value(current())) ++pos_;
    std::string_view text(line_text().data() + start, pos_ - start);
    if ((at_end() || current() != '*') && text.find('\r') != std::string_view::npos) fail(severe::syntax_error);
    if (!text.empty()) last_ = text.back();
    return text;
  }

  // Reads the value at the current position into v. Returns false instead,
  // leaving v alone, when an asterisk ends it: it is then the count of a
  // repeat form, given in `count`.
  bool value(double& v, std::string_view& count) {
    const char c = current();
    if (c == '(') {
      v = paren_pair();
      return true;
    }
    if (c == '\'' || c == '"') quoted();
    std::string_view text = value_text();
    if (!at_end() && current() == '*') {
      count = text;
      return false;
    }
    // No text: a right parenthesis that closes nothing, or the value of "2*/".
    if (text.empty()) fail(severe::syntax_error);
    if (const char t = text[0] == '.' && text.size() > 1 ? text[1] : text[0];
        t == 'T' || t == 't' || t == 'F' || t == 'f') {
      // A truth value; the rest of its text does not matter.
      v = t == 'T' || t == 't' ? -1.0 : 0.0;
      return true;
    }
    if (int e = parse_number(text, v); e != 0) fail(e);
    return true;
  }

  // r*value or r*, the asterisk at the current position. The count must be
  // an optionally signed whole number; below 1 it acts as 1, and no pair
  // takes more than two. Only a space, a TAB, a comma or the line end after
  // the asterisk make null values; any other character begins the value,
  // so "2*/" and "2*)" repeat an empty value, a syntax error. The value of a
  // repeat form cannot be a repeat form itself ("2*3*4"): a syntax error.
  void repeat(std::string_view count) {
    if (count.empty()) fail(severe::syntax_error);
    std::size_t k = count[0] == '+' || count[0] == '-' ? 1 : 0;
    if (k == count.size()) fail(severe::conversion_error);
    int r = 0;
    for (; k < count.size(); ++k) {
      if (count[k] < '0' || count[k] > '9') fail(severe::conversion_error);
      r = r * 10 + (count[k] - '0');
      if (r > 2) r = 2;
    }
    repeats_ = count[0] == '-' || r < 1 ? 1 : r;
    ++pos_;
    last_ = '*';
    if (at_end() || current() == ' ' || current() == '\t' || current() == ',') {
      repnull_ = true;
      if (!at_end()) {
        if (current() == ',') last_ = ',';
        ++pos_;
      }
      return;
    }
    repnull_ = false;
    std::string_view nested;
    if (!value(repval_, nested)) fail(severe::syntax_error);
  }

  // "(a, b)" across blanks and line ends: a is the value, read by the rules
  // of numbers with their own errors; b must be a number and is dropped.
  double paren_pair() {
    ++pos_;
    last_ = '(';
    skip_blanks();
    double a = 0.0;
    std::string_view text = value_text();
    if (text.empty()) fail(severe::syntax_error);
    if (int e = parse_number(text, a); e != 0) fail(e);
    skip_blanks();
    if (current() != ',') fail(severe::syntax_error);
    ++pos_;
    last_ = ',';
    skip_blanks();
    double b = 0.0;
    text = value_text();
    if (text.empty() || parse_number(text, b) != 0) fail(severe::syntax_error);
    skip_blanks();
    if (current() != ')') fail(severe::syntax_error);
    ++pos_;
    last_ = ')';
    return a;
  }

  // Quoted text is no number: it is read to its closing mark, across line
  // ends (which add no character), and then refused. Two marks in a row
  // stand for one character.
  [[noreturn]] void quoted() {
    const char mark = current();
    ++pos_;
    for (std::size_t length = 0;; ++length) {
      while (at_end()) new_line();
      if (current() == mark) {
        ++pos_;
        if (at_end() || current() != mark) fail(severe::conversion_error);
      }
      ++pos_;
      if (length == max_quoted) fail(severe::syntax_error);
    }
  }
};

}  // namespace

long long read_pair(LineSource& src, double& A, double& B) {
  PairReader pair(src);
  if (pair.item(A)) pair.item(B);
  return pair.first_line();
}

long long read_pair_or_end(LineSource& src, double& A, double& B) {
  std::optional<PairReader> pair;
  try {
    pair.emplace(src);
    if (pair->item(A)) pair->item(B);
    return pair->first_line();
  } catch (const InputFault& e) {
    // The end of the file before the pair began: no line left, or blanks.
    if (e.number == severe::end_of_file && (!pair || pair->first_line() == 0)) return 0;
    throw;
  }
}

}  // namespace reader
