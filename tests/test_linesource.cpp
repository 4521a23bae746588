#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linesource.h"
#include "memlines.h"

namespace {

std::vector<std::string> LINESOF(reader::LineSource& src) {
  std::vector<std::string> lines;
  while (src.next_line()) {
    lines.push_back(src.line());
    EXPECT_EQ(src.number(), static_cast<long long>(lines.size()));
  }
  return lines;
}

struct LinesCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineSource, SplitsAtLineFeedsDroppingOneCarriageReturnBeforeThem) {
  const LinesCase cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},         // last line without line feed
      {"a\r", {"a\r"}},             // a carriage return at the end of the file stays
      {"a\r\r\nb", {"a\r", "b"}},   // only the one directly before the line feed goes
      {"a\rb\n", {"a\rb"}},
      {"\n\n\r\n", {"", "", ""}},
      {"\x1A\n", {"\x1A"}},
  };
  // Chunks of one and two bytes split a CR LF across refills.
  for (std::size_t chunk : {1, 2, 65536}) {
    for (const auto& c : cases) {
      MEMLINES src(c.bytes, chunk);
      EXPECT_EQ(LINESOF(src), c.lines) << "bytes \"" << c.bytes << "\", chunk " << chunk;
      EXPECT_FALSE(src.next_line());
    }
  }
}

TEST(LineSource, TakesALineOfAHundredMegabytes) {
  const std::string big(100u << 20, 'x');
  MEMLINES src(big + "\r\nnext");
  ASSERT_TRUE(src.next_line());
  EXPECT_TRUE(src.line() == big);
  ASSERT_TRUE(src.next_line());
  EXPECT_EQ(src.line(), "next");
  EXPECT_EQ(src.number(), 2);
}

TEST(LineSource, AFailedReadIsError39AtTheLineBeingRead) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  reader::FdLines src(fd);
  try {
    src.next_line();
    ADD_FAILURE() << "no error";
  } catch (const reader::InputFault& e) {
    EXPECT_EQ(e.number, 39);
    EXPECT_EQ(e.line, 1);
  }
  close(fd);
}

}  // namespace
