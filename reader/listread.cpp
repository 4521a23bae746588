#include "listread.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "errtext.h"
#include "numparse.h"

namespace {

// Passed over where a value is sought.
bool ISBLANK(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Ends a value and stays in place for what follows. A carriage return does
// not end a value: one inside or directly after a value is a syntax error.
bool ENDSVALUE(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '*';
}

// Longest quoted text that is read to its end (and then refused).
constexpr std::size_t MAXQUOTED = 2049;

// The reading of one pair. Everything here lives for one pair only: the
// position in the current line, the last non-blank character read (for the
// comma rule) and a pending repeat form.
class PAIR {
 public:
  // Each pair starts on a new line.
  explicit PAIR(LINESOURCE& src) : src_(src) { NEWLINE(); }

  // The line of the pair's first non-blank character.
  long long FIRSTLINE() const { return first_; }

  // Serves one item: stores its value in x, or leaves x alone for a null
  // value. False when a slash ends the pair instead.
  bool ITEM(double& x) {
    if (repeats_ > 0) {
      --repeats_;
      if (!repnull_) x = repval_;
      return true;
    }
    for (;;) {
      SKIPBLANKS();
      if (first_ == 0) first_ = src_.number();
      if (CUR() == '/') return false;
      if (CUR() != ',') break;
      // A comma after a value only separates; one after another comma, or
      // before anything else of the pair, is a null value.
      ++pos_;
      const bool null = last_ == ',' || last_ == ' ';
      last_ = ',';
      if (null) return true;
    }
    std::string_view count;
    if (VALUE(x, count)) return true;
    REPEAT(count);
    return ITEM(x);
  }

 private:
  LINESOURCE& src_;
  long long first_ = 0;  // line of the first non-blank character, once found
  std::size_t pos_ = 0;
  char last_ = ' ';  // none yet: a blank, in which no value ends
  int repeats_ = 0;   // items still to be served by a repeat form
  bool repnull_ = false;
  double repval_ = 0.0;

  const std::string& LINE() const { return src_.line(); }
  bool ATEND() const { return pos_ >= LINE().size(); }
  char CUR() const { return LINE()[pos_]; }

  [[noreturn]] void FAIL(int number) const { throw INPUTERR{number, src_.number(), LINE()}; }

  void NEWLINE() {
    if (!src_.NEXTLINE()) throw INPUTERR{severe::end_of_file, 0, {}};
    pos_ = 0;
  }

  // Passes over blanks and line ends to the next other character.
  void SKIPBLANKS() {
    for (;;) {
      while (!ATEND() && ISBLANK(CUR())) ++pos_;
      if (!ATEND()) return;
      NEWLINE();
    }
  }

  // Takes the text of a value up to the character that ends it, which stays.
  // A carriage return in the text of a value is a syntax error; in a repeat
  // count, the text before an asterisk, it makes the count no whole number.
  std::string_view VALUETEXT() {
    const std::size_t start = pos_;
    while (!ATEND() && !ENDSVALUE(CUR())) ++pos_;
    std::string_view text(LINE().data() + start, pos_ - start);
    if ((ATEND() || CUR() != '*') && text.find('\r') != std::string_view::npos) FAIL(severe::syntax_error);
    if (!text.empty()) last_ = text.back();
    return text;
  }

  // Reads the value at the current position into v. Returns false instead,
  // leaving v alone, when an asterisk ends it: it is then the count of a
  // repeat form, given in `count`.
  bool VALUE(double& v, std::string_view& count) {
    const char c = CUR();
    if (c == '(') {
      v = PARENPAIR();
      return true;
    }
    if (c == '\'' || c == '"') QUOTED();
    std::string_view text = VALUETEXT();
    if (!ATEND() && CUR() == '*') {
      count = text;
      return false;
    }
    // No text: a right parenthesis that closes nothing, or the value of "2*/".
    if (text.empty()) FAIL(severe::syntax_error);
    if (const char t = text[0] == '.' && text.size() > 1 ? text[1] : text[0];
        t == 'T' || t == 't' || t == 'F' || t == 'f') {
      // A truth value; the rest of its text does not matter.
      v = t == 'T' || t == 't' ? -1.0 : 0.0;
      return true;
    }
    if (int e = NUMVAL(text, v); e != 0) FAIL(e);
    return true;
  }

  // r*value or r*, the asterisk at the current position. The count must be
  // an optionally signed whole number; below 1 it acts as 1, and no pair
  // takes more than two. Only a space, a TAB, a comma or the line end after
  // the asterisk make null values; any other character begins the value,
  // so "2*/" and "2*)" repeat an empty value, a syntax error. The value of a
  // repeat form cannot be a repeat form itself ("2*3*4"): a syntax error.
  void REPEAT(std::string_view count) {
    if (count.empty()) FAIL(severe::syntax_error);
    std::size_t k = count[0] == '+' || count[0] == '-' ? 1 : 0;
    if (k == count.size()) FAIL(severe::conversion_error);
    int r = 0;
    for (; k < count.size(); ++k) {
      if (count[k] < '0' || count[k] > '9') FAIL(severe::conversion_error);
      r = r * 10 + (count[k] - '0');
      if (r > 2) r = 2;
    }
    repeats_ = count[0] == '-' || r < 1 ? 1 : r;
    ++pos_;
    last_ = '*';
    if (ATEND() || CUR() == ' ' || CUR() == '\t' || CUR() == ',') {
      repnull_ = true;
      if (!ATEND()) {
        if (CUR() == ',') last_ = ',';
        ++pos_;
      }
      return;
    }
    repnull_ = false;
    std::string_view nested;
    if (!VALUE(repval_, nested)) FAIL(severe::syntax_error);
  }

  // "(a, b)" across blanks and line ends: a is the value, read by the rules
  // of numbers with their own errors; b must be a number and is dropped.
  double PARENPAIR() {
    ++pos_;
    last_ = '(';
    SKIPBLANKS();
    double a = 0.0;
    std::string_view text = VALUETEXT();
    if (text.empty()) FAIL(severe::syntax_error);
    if (int e = NUMVAL(text, a); e != 0) FAIL(e);
    SKIPBLANKS();
    if (CUR() != ',') FAIL(severe::syntax_error);
    ++pos_;
    last_ = ',';
    SKIPBLANKS();
    double b = 0.0;
    text = VALUETEXT();
    if (text.empty() || NUMVAL(text, b) != 0) FAIL(severe::syntax_error);
    SKIPBLANKS();
    if (CUR() != ')') FAIL(severe::syntax_error);
    ++pos_;
    last_ = ')';
    return a;
  }

  // Quoted text is no number: it is read to its closing mark, across line
  // ends (which add no character), and then refused. Two marks in a row
  // stand for one character.
  [[noreturn]] void QUOTED() {
    const char mark = CUR();
    ++pos_;
    for (std::size_t length = 0;; ++length) {
      while (ATEND()) NEWLINE();
      if (CUR() == mark) {
        ++pos_;
        if (ATEND() || CUR() != mark) FAIL(severe::conversion_error);
      }
      ++pos_;
      if (length == MAXQUOTED) FAIL(severe::syntax_error);
    }
  }
};

}  // namespace

long long READPAIR(LINESOURCE& src, double& A, double& B) {
  PAIR pair(src);
  if (pair.ITEM(A)) pair.ITEM(B);
  return pair.FIRSTLINE();
}
