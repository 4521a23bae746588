// End-to-end runs under faults: console interrupts, a second run on held
// files, hostile and changing input. Each checks the report, the exit status
// and what every file holds afterwards.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace {

using e2e::Process;
using e2e::TempDir;


// Waits until the process waits for its input: for the first writer of a
// FIFO (in poll), or in a read of a pipe that has no data yet.
void AwaitBlockedRead(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int k = 0; k < 500; ++k) {
    std::string w = TempDir::readFile(wchan);
    if (w.find("pipe") != std::string::npos || w.find("poll") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the run never waited for input";
}

TEST(Interrupt, DuringTheInputEachEventReportsAndEndsWithItsStatus) {
  // control-C ends by SIGINT, so that the parent sees the interrupt rather
  // than the success its status 0 would report; control-BREAK and
  // window-CLOSE end with their own failing statuses, and no core file even
  // where core files are allowed.
  const struct {
    int sig;
    const char* event;
    int status;
  } cases[] = {{SIGINT, "control-C", 128 + SIGINT}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    TempDir dir;
    // A pipe in place of the input holds the run in its read.
    ASSERT_EQ(mkfifo(dir.file("methane_trans.dat").c_str(), 0666), 0);
    e2e::RunOptions opt;
    opt.limits = {{RLIMIT_CORE, RLIM_INFINITY}};
    Process p(dir.path(), opt);
    AwaitBlockedRead(p.pid());
    kill(p.pid(), c.sig);
    auto r = p.wait();
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.core);
    EXPECT_EQ(e2e::firstLine(r.err),
              std::string("kabsmain-rt: error (200): program aborting due to ") + c.event + " event");
    EXPECT_NE(r.err.find("  READTRANS\n  KABSMAIN\n"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("tolva.d"));
    EXPECT_FALSE(dir.exists("tolva.dd"));
    EXPECT_FALSE(dir.exists("core"));
  }
}

TEST(Interrupt, AnEventIgnoredAtTheStartStaysIgnored) {
  // As under nohup, or for a background job of a non-interactive shell: the
  // run neither stops nor reports, and ends normally.
  // A run that stops anyway closes the pipe: a write error here, not a signal.
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("methane_trans.dat").c_str(), 0666), 0);
    e2e::RunOptions opt;
    opt.ignored = {sig};
    Process p(dir.path(), opt);
    int fd = open(dir.file("methane_trans.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    AwaitBlockedRead(p.pid());
    kill(p.pid(), sig);
    const std::string in = e2e::example();
    ASSERT_EQ(write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    close(fd);
    auto r = p.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, e2e::expected("console.txt"));
    EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
  }
}

// Starts a run and interrupts it soon after "tolva.dd" holds its header and
// empty record, 50 bytes: the fit starts right after them.
e2e::RunResult InterruptedFit(const TempDir& dir) {
  int in = inotify_init1(IN_CLOEXEC);
  EXPECT_GE(in, 0);
  inotify_add_watch(in, dir.path().c_str(), IN_MODIFY | IN_CREATE);
  Process p(dir.path());
  char buf[4096];
  std::error_code ec;
  while (e2e::fs::file_size(dir.file("tolva.dd"), ec) != 50) {
    if (read(in, buf, sizeof buf) <= 0) break;
  }
  // Past the last steps of the header, well inside the fit.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  kill(p.pid(), SIGINT);
  close(in);
  return p.wait();
}

TEST(Interrupt, DuringTheFitKeepsTheHeaderAndLeavesTheListingUntouched) {
  // The fit takes some milliseconds; a run whose interrupt still missed it
  // is started again.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    TempDir dir;
    dir.write("methane_trans.dat", e2e::validInput());
    dir.write("tolva.d", "old listing\r\n");
    auto r = InterruptedFit(dir);
    if (r.err.find("  EXPSUM\n  KABSMAIN\n") == std::string::npos) continue;
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(e2e::firstLine(r.err), "kabsmain-rt: error (200): program aborting due to control-C event");
    EXPECT_EQ(dir.read("tolva.dd"), e2e::HEADER + "\r\n");
    EXPECT_EQ(dir.read("tolva.d"), "old listing\r\n");
    EXPECT_EQ(r.out, "");
    return;
  }
  FAIL() << "no interrupt landed in the fit";
}

TEST(HeldFiles, ASecondRunCannotTakeTheInputOfTheFirst) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("methane_trans.dat").c_str(), 0666), 0);
  dir.write("tolva.d", "old listing\r\n");
  Process first(dir.path());
  AwaitBlockedRead(first.pid());
  auto second = e2e::run(dir.path());
  // The second run took no write end: the first still waits for a writer.
  AwaitBlockedRead(first.pid());
  kill(first.pid(), SIGINT);
  EXPECT_EQ(first.wait().status, 128 + SIGINT);
  EXPECT_EQ(second.status, 30);
  EXPECT_EQ(e2e::firstLine(second.err),
            e2e::diagnostic(30, "open failure", 17, dir.file("methane_trans.dat")));
  EXPECT_EQ(dir.read("tolva.d"), "old listing\r\n");
  EXPECT_FALSE(dir.exists("tolva.dd"));
}

TEST(FifoInput, EndsWhenItsWriterCloses) {
  // The run holds no write end of a FIFO: a writer that closes ends the
  // input, and a short one stops the run with error 24. The writer comes
  // after the run waits for it, or waits itself for the run to open.
  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += std::to_string(0.01 * i) + " 0.5\n";
  const struct {
    const char* what;
    std::string sent;
    bool writerFirst;
    const char* where;
  } cases[] = {
      {"30 pairs, writer after the run", thirty, false, "reading pair 31"},
      {"30 pairs, writer before the run", thirty, true, "reading pair 31"},
      {"nothing, writer after the run", "", false, "reading pair 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string fifo = dir.file("methane_trans.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    Process p(dir.path());
    if (!c.writerFirst) AwaitBlockedRead(p.pid());
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    close(fd);
    auto r = p.wait(std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut) << "the run never saw the end of the FIFO";
    EXPECT_EQ(r.status, 24);
    EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(24, "end-of-file during read", 17, fifo));
    EXPECT_NE(r.err.find(std::string("at the end of methane_trans.dat, ") + c.where), std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("tolva.d"));
  }
}

TEST(ChangingInput, APipeThatGrowsWhileTheRunWaitsGivesTheSameRun) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("methane_trans.dat").c_str(), 0666), 0);
  Process p(dir.path());
  const std::string in = e2e::example();
  const std::size_t half = in.find('\n', in.size() / 2) + 1;
  int fd = open(dir.file("methane_trans.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, in.data(), half), static_cast<ssize_t>(half));
  AwaitBlockedRead(p.pid());
  ASSERT_EQ(write(fd, in.data() + half, in.size() - half), static_cast<ssize_t>(in.size() - half));
  close(fd);
  auto r = p.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("tolva.d"), e2e::expected("tolva.d"));
  EXPECT_EQ(r.out, e2e::expected("console.txt"));
}

// The input errors a run may stop with; nothing else is acceptable for
// hostile input.
const std::set<int> INPUT_ERRORS = {22, 24, 39, 59, 64};

TEST(HostileInput, HundredMegabyteLines) {
  {
    // Blanks after the first pair are never examined.
    TempDir dir;
    std::string in = e2e::example();
    in.insert(in.find('\n'), std::string(100 << 20, ' '));
    dir.write("methane_trans.dat", in);
    auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  {
    // One number of a hundred million digits is beyond the double range.
    TempDir dir;
    dir.write("methane_trans.dat", std::string(100 << 20, '7') + " 0.5\n");
    auto r = e2e::run(dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("..."), std::string::npos) << "the shown line is shortened";
    EXPECT_LT(r.err.size(), 2000u);
    EXPECT_FALSE(dir.exists("tolva.d"));
  }
}

TEST(HostileInput, BinaryJunkStopsWithAnInputError) {
  std::mt19937 gen(20261222);
  for (int k = 0; k < 20; ++k) {
    std::string junk(1 + gen() % 4096, '\0');
    for (char& ch : junk) ch = static_cast<char>(gen());
    TempDir dir;
    dir.write("methane_trans.dat", junk);
    auto r = e2e::run(dir.path());
    SCOPED_TRACE(k);
    EXPECT_EQ(INPUT_ERRORS.count(r.status), 1u) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("kabsmain-rt: severe (", 0), 0u) << r.err;
    EXPECT_FALSE(dir.exists("tolva.d"));
    EXPECT_FALSE(dir.exists("tolva.dd"));
  }
}

// The offset of the process's descriptor open on `path`; -1 while it has
// none.
long long OffsetOfOpenFile(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : e2e::fs::directory_iterator(proc + "/fd", ec)) {
    if (e2e::fs::read_symlink(fd.path(), ec) != path) continue;
    std::istringstream info(TempDir::readFile(proc + "/fdinfo/" + fd.path().filename().string()));
    std::string key;
    long long pos = -1;
    info >> key >> pos;  // "pos: N" comes first
    return key == "pos:" ? pos : -1;
  }
  return -1;
}

TEST(HostileInput, InputCutShortWhileTheRunReadsIt) {
  // The run is stopped in the middle of a long first line of blanks, the
  // file is cut where the run has read to, and the run goes on: it meets the
  // end of the file before any pair, as a file of that length would give it.
  constexpr long long BLANKS = 64 << 20;
  TempDir dir;
  const std::string input = dir.file("methane_trans.dat");
  dir.write("methane_trans.dat", std::string(BLANKS, ' ') + e2e::example());
  Process p(dir.path());
  long long pos = -1;
  while ((pos = OffsetOfOpenFile(p.pid(), input)) <= 0) {
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(p.pid()), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    ASSERT_EQ(ended.si_pid, 0) << "the run ended before it read";
  }
  ASSERT_EQ(kill(p.pid(), SIGSTOP), 0);
  pos = OffsetOfOpenFile(p.pid(), input);
  ASSERT_LT(pos, BLANKS) << "the run read past the blanks before it stopped";
  ASSERT_EQ(truncate(input.c_str(), pos), 0);
  ASSERT_EQ(kill(p.pid(), SIGCONT), 0);
  auto r = p.wait();
  EXPECT_EQ(r.status, 24) << r.err;
  EXPECT_EQ(e2e::firstLine(r.err), e2e::diagnostic(24, "end-of-file during read", 17, input));
  EXPECT_NE(r.err.find("  READTRANS  at the end of methane_trans.dat, reading pair 1\n  KABSMAIN\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::fs::file_size(input), static_cast<std::uintmax_t>(pos));
  EXPECT_FALSE(dir.exists("tolva.d"));
  EXPECT_FALSE(dir.exists("tolva.dd"));
}

}  // namespace
