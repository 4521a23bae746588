// End-to-end runs of the input step: how "methane_trans.dat" is connected
// and how a fault in it is reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace {

using e2e::TempDir;

const char* const INPUT = "methane_trans.dat";

// The path the run shows: the working directory as the system resolves it.
std::string full_path(const e2e::fs::path& dir) {
  return (e2e::fs::canonical(dir) / INPUT).string();
}

std::string DIAGNOSTIC(int number, const std::string& text, const e2e::fs::path& dir) {
  return e2e::diagnostic(number, text, 17, full_path(dir));
}

TEST(InputFile, AbsentIsCreatedEmptyAndEndsTheRunAtPairOne) {
  TempDir dir;
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(e2e::firstLine(r.err), DIAGNOSTIC(24, "end-of-file during read", dir.path()));
  EXPECT_NE(r.err.find("at the end of methane_trans.dat, reading pair 1"), std::string::npos)
      << r.err;
  EXPECT_TRUE(dir.exists(INPUT));
  EXPECT_EQ(dir.read(INPUT), "");
  EXPECT_FALSE(dir.exists("tolva.d"));
  EXPECT_FALSE(dir.exists("tolva.dd"));
  EXPECT_EQ(r.out, "");
}

TEST(InputFile, AMalformedValueIsShownWithItsLine) {
  TempDir dir;
  std::string in = e2e::validInput();
  std::size_t at = 0;
  for (int k = 1; k < 12; ++k) at = in.find('\n', at) + 1;
  in.replace(at, in.find('\n', at) - at, "0.5\t0.9x");
  dir.write(INPUT, in);
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 59);
  EXPECT_EQ(e2e::firstLine(r.err), DIAGNOSTIC(59, "list-directed I/O syntax error", dir.path()));
  EXPECT_NE(r.err.find("READTRANS  at line 12 of methane_trans.dat: \"0.5\\t0.9x\""),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(dir.exists("tolva.d"));
  EXPECT_FALSE(dir.exists("tolva.dd"));
}

// A write-protected input is read as any other: the run reads it for reading
// only, leaves it as it was and writes the reports of the example.
TEST(InputFile, WriteProtectedIsReadNormally) {
  SKIP_UNLESS_ROOT(e2e::AS_NOBODY);
  TempDir dir;
  dir.write(INPUT, e2e::example());
  ASSERT_EQ(chmod(dir.file(INPUT).c_str(), 0444), 0);
  auto r = e2e::run(dir.path(), e2e::asNobody());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, e2e::expected("console.txt"));
  EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
  EXPECT_EQ(dir.read("tolva.dd"), e2e::expected("tolva.dd"));
  EXPECT_EQ(dir.read(INPUT), e2e::example());
}

// Each refused opening: the diagnostic and status of its error, and no
// report file made.
enum class Refusal { UNWRITABLEDIR, LOCKED, DIRECTORY };

struct OpenCase {
  Refusal refusal;
  int error;
  const char* text;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << "error " << c.error; }

class RefusedOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(RefusedOpening, StopsTheRun) {
  const OpenCase& c = GetParam();
  TempDir top;
  const e2e::fs::path dir = top.path() / "work";
  e2e::fs::create_directory(dir);
  const std::string file = (dir / INPUT).string();
  e2e::RunOptions opt;
  int held = -1;
  switch (c.refusal) {
    case Refusal::UNWRITABLEDIR:
      // The file is absent and cannot be created by the run's user.
      SKIP_UNLESS_ROOT(e2e::AS_NOBODY);
      e2e::fs::permissions(dir, e2e::fs::perms::all & ~e2e::fs::perms::others_write &
                                    ~e2e::fs::perms::group_write);
      opt = e2e::asNobody();
      break;
    case Refusal::LOCKED:
      held = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
      break;
    case Refusal::DIRECTORY:
      e2e::fs::create_directory(file);
      break;
  }
  auto r = e2e::run(dir.string(), opt);
  if (held >= 0) close(held);
  EXPECT_EQ(r.status, c.error);
  EXPECT_EQ(e2e::firstLine(r.err), DIAGNOSTIC(c.error, c.text, dir));
  EXPECT_FALSE(e2e::fs::exists(dir / "tolva.d"));
  EXPECT_FALSE(e2e::fs::exists(dir / "tolva.dd"));
}

INSTANTIATE_TEST_SUITE_P(InputFile, RefusedOpening,
                         ::testing::Values(OpenCase{Refusal::UNWRITABLEDIR, 9, "permission to access file denied"},
                                           OpenCase{Refusal::LOCKED, 30, "open failure"},
                                           OpenCase{Refusal::DIRECTORY, 30, "open failure"}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           switch (info.param.refusal) {
                             case Refusal::UNWRITABLEDIR: return "UnwritableDirectory";
                             case Refusal::LOCKED: return "LockedByAnotherRun";
                             case Refusal::DIRECTORY: return "DirectoryInItsPlace";
                           }
                           return "Unknown";
                         });

TEST(InputFile, ALineBeyondTheMemoryOfTheRunIsError22) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps its shadow memory beyond any address-space limit";
#endif
  // A sparse file of 256 MB of zero bytes, one line, read under a 128 MB
  // address-space limit.
  TempDir dir;
  dir.write(INPUT, "");
  ASSERT_EQ(truncate(dir.file(INPUT).c_str(), 256 << 20), 0);
  e2e::RunOptions opt;
  opt.args = {"--as=134217728", KABSMAIN_BIN};
  auto r = e2e::run(dir.path(), opt, "prlimit");
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(e2e::firstLine(r.err), DIAGNOSTIC(22, "input record too long", dir.path()));
  EXPECT_NE(r.err.find("reading line 1 of methane_trans.dat"), std::string::npos) << r.err;
}

}  // namespace
