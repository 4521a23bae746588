/*
 * Cuts lines out of one buffer, refilled through read_some only when used up; a line that spans
 * refills grows piece by piece, and unread bytes wait for the next call.
 */
#include "linesource.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "severe.h"

namespace reader {

bool LineSource::next_line() {
  line_.clear();
  for (;;) {
    if (pos_ == end_) {
      long n = eof_ ? 0 : read_some(buf_, buffer_size);
      if (n < 0) throw InputFault{severe::read_error, number_ + 1, {}};
      if (n == 0) {
        // Remembered, so later calls return false without asking read_some again.
        eof_ = true;
        // The last line needs no line feed; no bytes at all is no line.
        if (line_.empty()) return false;
        ++number_;
        return true;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* start = buf_ + pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    std::size_t len = lf != nullptr ? static_cast<std::size_t>(lf - start) : end_ - pos_;
    try {
      line_.append(start, len);
    } catch (const std::bad_alloc&) {
      std::string().swap(line_);  // give the memory back for the diagnostic
      throw InputFault{severe::record_too_long, number_ + 1, {}};
    }
    pos_ += len;
    if (lf != nullptr) {
      ++pos_;
      // Tested on the joined line, so a carriage return that ended the previous buffer is dropped
      // too.
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      ++number_;
      return true;
    }
  }
}

long FdLines::read_some(char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = read(fd_, buf, size);
    // A signal that interrupts the read before any byte arrives is no fault; the read is repeated.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

}  // namespace reader
