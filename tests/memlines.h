#pragma once
// A line source over bytes held in memory, handed over in chunks of a chosen
// size so that lines and line ends fall across buffer refills.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "linesource.h"

class MEMLINES final : public reader::LineSource {
 public:
  explicit MEMLINES(std::string bytes, std::size_t chunk = 65536)
      : bytes_(std::move(bytes)), chunk_(chunk) {}

 protected:
  long read_some(char* buf, std::size_t size) override {
    std::size_t n = std::min({size, chunk_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};
