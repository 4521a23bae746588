// End-to-end runs of kabsmain: complete runs, the report files and the
// failures of the output steps.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::RunOptions;
using e2e::TempDir;


std::vector<std::string> Records(const std::string& bytes) {
  std::vector<std::string> recs;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      recs.push_back(bytes.substr(at) + "<no record end>");
      break;
    }
    recs.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return recs;
}

// A curve whose 30th transmission is 0: the first starting exponent takes its
// logarithm.
std::string ZeroAtPoint30() {
  std::string in;
  for (int i = 1; i <= 60; ++i) in += std::to_string(0.01 * i) + (i == 30 ? " 0\n" : " 0.5\n");
  return in;
}

TEST(CompleteRun, ExampleGivesTheExpectedBytes) {
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string listing = dir.read("tolva.d");
  const std::string summary = dir.read("tolva.dd");
  EXPECT_EQ(listing.size(), 4272u);
  EXPECT_EQ(summary.size(), 98u);
  EXPECT_EQ(r.out.size(), 35u);
  EXPECT_EQ(listing, e2e::expected("tolva.d"));
  EXPECT_EQ(summary, e2e::expected("tolva.dd"));
  EXPECT_EQ(r.out, e2e::expected("console.txt"));

  // Six identical records per exponent, each listing one value five times.
  auto recs = Records(listing);
  ASSERT_EQ(recs.size(), 48u);
  for (std::size_t k = 0; k < recs.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(recs[k].size(), 87u);
    EXPECT_EQ(recs[k], recs[k / 6 * 6]);
    EXPECT_EQ(recs[k].substr(0, 7), " kabs= ");
    EXPECT_EQ(recs[k].substr(85), ", ");
    for (int f = 1; f < 5; ++f) EXPECT_EQ(recs[k].substr(7 + 16 * f, 14), recs[k].substr(7, 14));
  }
  // The exponents of the 8-term level ascend.
  for (std::size_t g = 1; g < 8; ++g)
    EXPECT_LT(std::stod(recs[(g - 1) * 6].substr(7, 14)), std::stod(recs[g * 6].substr(7, 14)));

  auto lines = Records(summary);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\r\n", e2e::HEADER);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].substr(0, 3), "  0");
  EXPECT_EQ(lines[2].substr(28), "  E-4    0.00  0.0");
  EXPECT_EQ(r.out, lines[2].substr(0, 33) + "\r\n");
}

TEST(CompleteRun, ReplacesEveryByteOfOldReports) {
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  dir.write("tolva.d", std::string(10000, 'x'));
  dir.write("tolva.dd", std::string(500, 'y'));
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
  EXPECT_EQ(dir.read("tolva.dd"), e2e::expected("tolva.dd"));
}

TEST(CompleteRun, ExtraLinesAfterTheSixtiethPairChangeNothing) {
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example() + "7 8\nnot a number at all\n'open quote\n");
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
}

TEST(CompleteRun, HelpAndVersionAnswerWithoutTouchingAnyFile) {
  const struct {
    const char* arg;
    const char* start;
  } cases[] = {{"--help", "Usage: kabsmain [--help | --version]\n"}, {"--version", "kabsmain 3.0.0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    RunOptions opt;
    opt.args = {"ignored", c.arg};
    auto r = e2e::run(dir.path(), opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(e2e::fs::is_empty(dir.path()));
  }
}

TEST(CompleteRun, OtherArgumentsAreIgnored) {
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  RunOptions opt;
  opt.args = {"-x", "input.dat"};
  auto r = e2e::run(dir.path(), opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expected("console.txt"));
}

TEST(MathErrorRun, KeepsTheHeaderAndLeavesTheListingUntouched) {
  TempDir dir;
  dir.write("methane_trans.dat", ZeroAtPoint30());
  dir.write("tolva.d", "old listing\r\n");
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.substr(0, r.err.find("Traceback")),
            "\nrun-time error M6202: MATH\n- log: SING error\n");
  EXPECT_NE(r.err.find("  EXPSUM  level 1 (1 term), point 30, line 30 of methane_trans.dat: "
                       "amount 0.3, transmission 0\n  KABSMAIN\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("tolva.dd"), e2e::HEADER + "\r\n");
  EXPECT_EQ(dir.read("tolva.d"), "old listing\r\n");
  EXPECT_EQ(r.out, "");
}

// The example with line n replaced by `text`.
std::string ExampleWithLine(int n, const std::string& text) {
  std::string in = e2e::example();
  std::size_t at = 0;
  for (int k = 1; k < n; ++k) at = in.find('\n', at) + 1;
  return in.replace(at, in.find('\n', at) - at, text);
}

TEST(MathErrorRun, TheTracebackNamesTheLevelThePointItsLineAndItsValues) {
  const struct {
    std::string input;
    const char* report;  // the two lines after the empty one
    const char* where;   // after "EXPSUM  "
  } cases[] = {
      // A zero at a starting point of level 4, the data after two blank lines.
      {"\n\r\n" + ExampleWithLine(2, "1.215474E-03 0"), "run-time error M6202: MATH\n- log: SING error",
       "level 4 (8 terms), point 2, line 4 of methane_trans.dat: amount 0.001215474, transmission 0"},
      // A zero where the model is 0 too: the first term that is NaN.
      {ExampleWithLine(59, "1E4 0"), "run-time error M6201: MATH\n- sqrt: DOMAIN error",
       "level 1 (1 term), point 59, line 59 of methane_trans.dat: amount 10000, transmission 0"},
      // A negative zero off the starting points: the first term below zero.
      {ExampleWithLine(11, "7.038136E-03, -0"), "run-time error M6201: MATH\n- sqrt: DOMAIN error",
       "level 1 (1 term), point 11, line 11 of methane_trans.dat: amount 0.007038136, transmission -0"},
      // A zero first amount: the first update of level 5 takes exp(NaN).
      {ExampleWithLine(1, "0 0.99763524"), "run-time error M6201: MATH\n- exp: DOMAIN error",
       "level 5 (16 terms), point 1, line 1 of methane_trans.dat: amount 0, transmission 0.99763524"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    dir.write("methane_trans.dat", c.input);
    auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, 3);
    // A hint may follow (see e2e_hints.cpp).
    EXPECT_EQ(r.err.substr(0, r.err.find("hint: ")),
              std::string("\n") + c.report + "\nTraceback, innermost routine first:\n  EXPSUM  " + c.where +
                  "\n  KABSMAIN\n");
  }
}

TEST(ZeroReading, OffTheStartingPointsEndsNormallyWithInfiniteErrors) {
  // The two-line curve with a zero at point 11, where the fit drives the
  // model down to about 1e-209: the error terms there stay infinite.
  std::string in = e2e::validInput();
  std::size_t at = 0;
  for (int line = 1; line < 11; ++line) at = in.find('\n', at) + 1;
  const std::size_t blank = in.find(' ', at);
  in.replace(blank + 1, in.find('\n', at) - blank - 1, "0");
  TempDir dir;
  dir.write("methane_trans.dat", in);
  auto r = e2e::run(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "  0*************************  E-4\r\n");
  EXPECT_EQ(dir.read("tolva.dd"), e2e::HEADER + "\r\n  0*************************  E-4    0.00  0.0\r\n");
}

TEST(OutputFailure, ReadOnlySummaryStopsAtTheHeader) {
  SKIP_UNLESS_ROOT(e2e::AS_NOBODY);
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  dir.write("tolva.dd", "old summary\r\n");
  e2e::fs::permissions(dir.file("tolva.dd"), e2e::fs::perms::owner_read | e2e::fs::perms::others_read);
  auto r = e2e::run(dir.path(), e2e::asNobody());
  EXPECT_EQ(r.status, 47);
  EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(47, "write to READONLY file", 8, dir.file("tolva.dd")));
  EXPECT_NE(r.err.find("  WRHEAD\n  KABSMAIN\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("tolva.dd"), "old summary\r\n");
  EXPECT_TRUE(dir.exists("tolva.d"));
  EXPECT_EQ(dir.read("tolva.d"), "");
}

TEST(OutputFailure, ReadOnlyListingStopsAtTheFirstListingRecord) {
  SKIP_UNLESS_ROOT(e2e::AS_NOBODY);
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  dir.write("tolva.d", "old listing\r\n");
  e2e::fs::permissions(dir.file("tolva.d"), e2e::fs::perms::owner_read | e2e::fs::perms::others_read);
  auto r = e2e::run(dir.path(), e2e::asNobody());
  EXPECT_EQ(r.status, 47);
  EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(47, "write to READONLY file", 7, dir.file("tolva.d")));
  EXPECT_EQ(dir.read("tolva.d"), "old listing\r\n");
  EXPECT_EQ(dir.read("tolva.dd"), e2e::HEADER + "\r\n");
}

TEST(OutputFailure, UnwritableDirectoryCreatesNoReport) {
  SKIP_UNLESS_ROOT(e2e::AS_NOBODY);
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  e2e::fs::permissions(dir.path(), e2e::fs::perms::owner_all | e2e::fs::perms::others_read |
                                       e2e::fs::perms::others_exec);
  auto r = e2e::run(dir.path(), e2e::asNobody());
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(e2e::firstLine(r.err),
            e2e::diagnostic(9, "permission to access file denied", 7, dir.file("tolva.d")));
  EXPECT_FALSE(dir.exists("tolva.d"));
  EXPECT_FALSE(dir.exists("tolva.dd"));
}

TEST(OutputFailure, FullDeviceBehindEachReportFile) {
  {
    TempDir dir;
    dir.write("methane_trans.dat", e2e::example());
    e2e::fs::create_symlink("/dev/full", dir.file("tolva.dd"));
    auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(38, "error during write", 8, dir.file("tolva.dd")));
    EXPECT_EQ(dir.read("tolva.d"), "");
  }
  {
    TempDir dir;
    dir.write("methane_trans.dat", e2e::example());
    e2e::fs::create_symlink("/dev/full", dir.file("tolva.d"));
    auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(38, "error during write", 7, dir.file("tolva.d")));
    EXPECT_EQ(dir.read("tolva.dd"), e2e::HEADER + "\r\n");
  }
}

TEST(OutputFailure, AFileSizeLimitStopsTheRunAtTheRecordItCuts) {
  // Under a file-size limit a write past it fails like a full disk: error 38
  // on the unit written, and the file keeps exactly its complete records.
  // The first listing records are 89 bytes each with their ends.
  const std::string listing = e2e::expected("tolva.d");
  const struct {
    rlim_t limit;
    int unit;
    std::string listing;
    std::string summary;
  } cases[] = {
      {1000, 7, listing.substr(0, 11 * 89), e2e::HEADER + "\r\n"},  // record 12 written in part
      {979, 7, listing.substr(0, 11 * 89), e2e::HEADER + "\r\n"},   // record 12 refused whole
      {40, 8, "", ""},  // the header written in part: no record in the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    dir.write("methane_trans.dat", e2e::example());
    RunOptions opt;
    opt.limits = {{RLIMIT_FSIZE, c.limit}};
    auto r = e2e::run(dir.path(), opt);
    EXPECT_EQ(r.status, 38);
    const std::string file = dir.file(c.unit == 7 ? "tolva.d" : "tolva.dd");
    // Standard error is a file under the same limit.
    const std::string line = e2e::diagnostic(38, "error during write", c.unit, file) + "\n";
    const std::size_t shown = std::min<std::size_t>(line.size(), c.limit);
    EXPECT_EQ(r.err.substr(0, shown), line.substr(0, shown));
    EXPECT_EQ(dir.read("tolva.d"), c.listing);
    EXPECT_EQ(dir.read("tolva.dd"), c.summary);
    EXPECT_EQ(r.out, "");
  }
}

TEST(OutputFailure, AConsoleLineCutByASizeLimitLeavesAnAppendedFileAsItWas) {
  // Standard output appends to a log of 5000 bytes; the limit lets 10 bytes
  // of the console line through, which are cut off again.
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  const std::string log(5000, 'x');
  dir.write("log", log);
  RunOptions opt;
  opt.stdoutPath = dir.file("log");
  opt.appendStdout = true;
  opt.limits = {{RLIMIT_FSIZE, 5010}};
  auto r = e2e::run(dir.path(), opt);
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(38, "error during write", -1, "CONOUT$"));
  EXPECT_EQ(dir.read("log"), log);
  EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
  EXPECT_EQ(dir.read("tolva.dd"), e2e::expected("tolva.dd"));
}

TEST(OutputFailure, StandardOutputThatRefusesTheConsoleLine) {
  // A full device, a closed descriptor (which no report file may take) and a
  // pipe whose reader is gone; the reports are complete before the console
  // line.
  RunOptions full, closed, broken;
  full.stdoutPath = "/dev/full";
  closed.closeStdout = true;
  broken.brokenPipe = true;
  for (const RunOptions* opt : {&full, &closed, &broken}) {
    TempDir dir;
    dir.write("methane_trans.dat", e2e::example());
    auto r = e2e::run(dir.path(), *opt);
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(38, "error during write", -1, "CONOUT$"));
    EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
    EXPECT_EQ(dir.read("tolva.dd"), e2e::expected("tolva.dd"));
  }
}

TEST(OutputFailure, ReportHeldByAnotherRunIsAnOpenFailure) {
  TempDir dir;
  dir.write("methane_trans.dat", e2e::example());
  dir.write("tolva.dd", "held\r\n");
  int fd = open(dir.file("tolva.dd").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = e2e::run(dir.path());
  close(fd);
  EXPECT_EQ(r.status, 30);
  EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(30, "open failure", 8, dir.file("tolva.dd")));
  EXPECT_EQ(dir.read("tolva.dd"), "held\r\n");
  EXPECT_EQ(dir.read("tolva.d"), "");
}

}  // namespace
