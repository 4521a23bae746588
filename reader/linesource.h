#pragma once
// Lines of an input file, read with the system's own read calls.

#include <cstddef>
#include <string>

namespace reader {

// A fault met while reading the input: the run-time error number, the
// 1-based number of the line where the fault stands (0 at the end of the
// file) and that line's text.
struct InputFault {
  int number;
  long long line;
  std::string text;
};

// Splits the bytes of a file into lines. A line ends at a line feed; a
// carriage return directly before the line feed is not part of the line, any
// other carriage return is. The last line needs no line feed. A line made of
// the single byte 0x1A is an ordinary line, not the end of the file.
class LineSource {
 public:
  virtual ~LineSource() = default;

  // Makes the next line current; false when the file has no more. Throws
  // InputFault 39 when the system fails to read, 22 when memory runs out for
  // the line.
  bool next_line();

  const std::string& line() const { return line_; }
  // 1-based number of the current line in the file; 0 before the first.
  long long number() const { return number_; }

 protected:
  // Hands over up to `size` further bytes of the file into `buf`: the count
  // given, 0 at the end of the file, negative when the system fails.
  virtual long read_some(char* buf, std::size_t size) = 0;

 private:
  // One buffer of look-ahead: bytes beyond the lines taken are read but
  // never looked at.
  static constexpr std::size_t buffer_size = 65536;
  char buf_[buffer_size];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string line_;
  long long number_ = 0;
};

// The lines of an open file descriptor.
class FdLines final : public LineSource {
 public:
  explicit FdLines(int fd) : fd_(fd) {}

 protected:
  long read_some(char* buf, std::size_t size) override;

 private:
  int fd_;
};

}  // namespace reader
