#pragma once
// Runs the built kabsmain in a temporary working directory and collects what
// it leaves: exit status, standard output, standard error and the files.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "needs_root.h"

namespace e2e {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = fs::temp_directory_path() / ("kabs-e2e-" + std::to_string(rd()));
      if (fs::create_directory(path_)) break;
    }
    // The program shows the path the working directory resolves to.
    path_ = fs::canonical(path_);
    // Readable and searchable for the unprivileged user of permission tests.
    fs::permissions(path_, fs::perms::all);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string read(const std::string& name) const { return readFile(file(name)); }
  bool exists(const std::string& name) const {
    std::error_code ec;
    return fs::symlink_status(file(name), ec).type() != fs::file_type::not_found;
  }

  static std::string readFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  bool core = false;  // killed by a signal that dumped core
  bool timedOut = false;  // still running at the deadline, then killed
  std::string out;
  std::string err;
};

struct RunOptions {
  bool unprivileged = false;  // run kabsmain as nobody (uid and gid 65534) via setpriv: root only
  bool closeStdout = false;   // start with descriptor 1 closed
  bool brokenPipe = false;    // standard output a pipe whose reader is gone
  std::string stdoutPath;     // redirect standard output to this file
  bool appendStdout = false;  // open that file for appending, not cut
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, value) in the child
  std::vector<int> ignored;   // signals ignored when the program starts
  std::vector<std::string> args;
};

// The program as the unprivileged user can run it wherever the build tree
// lies (the tree may sit in a private folder, such as root's home): a copy
// in a temporary directory that anyone may enter, made once per test
// process, before the fork.
inline const std::string& kabsmainForAnyone() {
  static const TempDir dir;
  static const std::string copy = [] {
    const std::string path = dir.file("kabsmain");
    fs::copy_file(KABSMAIN_BIN, path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
  }();
  return copy;
}

// Why a test that runs kabsmain as nobody is skipped without root.
inline constexpr const char* AS_NOBODY = "run kabsmain as user nobody (setpriv), whom the permissions refuse";

inline RunOptions asNobody() {
  RunOptions o;
  o.unprivileged = true;
  return o;
}

// A started kabsmain (or `prog`) in `dir`; wait() collects what it left.
class Process {
 public:
  Process(const std::string& dir, const RunOptions& opt = {}, const std::string& prog = KABSMAIN_BIN)
      : outPath_(opt.stdoutPath.empty() ? cap_.file("stdout") : opt.stdoutPath),
        errPath_(cap_.file("stderr")),
        captureOut_(opt.stdoutPath.empty()) {
    const std::string program = opt.unprivileged ? kabsmainForAnyone() : prog;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | (opt.appendStdout ? O_APPEND : O_TRUNC), 0666);
      int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(o, 1);
      dup2(e, 2);
      close(o);
      close(e);
      for (const auto& [resource, value] : opt.limits) {
        const rlimit lim{value, value};
        if (setrlimit(resource, &lim) != 0) _exit(122);
      }
      // The dispositions a shell would give, whatever the tests ignore.
      signal(SIGPIPE, SIG_DFL);
      for (int sig : opt.ignored) signal(sig, SIG_IGN);
      if (opt.closeStdout) close(1);
      if (opt.brokenPipe) {
        int fds[2];
        if (pipe(fds) != 0) _exit(121);
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
      }
      std::vector<std::string> argv;
      if (opt.unprivileged)
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
      else
        argv = {program};
      argv.insert(argv.end(), opt.args.begin(), opt.args.end());
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(127);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Collects the ended process; one still running after `limit` is killed.
  RunResult wait(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    int ws = 0;
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid_, &ws, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        r.timedOut = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &ws, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.core = WIFSIGNALED(ws) && WCOREDUMP(ws);
    r.out = captureOut_ ? TempDir::readFile(outPath_) : std::string();
    r.err = TempDir::readFile(errPath_);
    return r;
  }

 private:
  TempDir cap_;
  std::string outPath_;
  std::string errPath_;
  bool captureOut_;
  pid_t pid_ = -1;
};

// Runs `prog` (default: the built kabsmain) in `dir` to its end.
inline RunResult run(const std::string& dir, const RunOptions& opt = {},
                     const std::string& prog = KABSMAIN_BIN) {
  Process p(dir, opt, prog);
  return p.wait();
}

// The header record and the bundled example, shared by the tests.
inline const std::string HEADER = "###    1    2    4    8   16  RMS  Lambda FWHM\r\n";
inline std::string example() { return TempDir::readFile(std::string(EXAMPLES_DIR) + "/methane_trans.dat"); }
// What a complete run on the example writes.
inline std::string expected(const std::string& name) {
  return TempDir::readFile(std::string(EXPECTED_DIR) + "/" + name);
}

// The first line of a severe run-time error's report.
inline std::string diagnostic(int number, const std::string& text, int unit, const std::string& file) {
  return "kabsmain-rt: severe (" + std::to_string(number) + "): " + text + ", unit " +
         std::to_string(unit) + ", file " + file;
}

// The first line of standard error.
inline std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A valid input: 60 pairs of a smooth curve at log-spaced amounts.
inline std::string validInput() {
  std::ostringstream s;
  s.precision(17);
  for (int i = 1; i <= 60; ++i) {
    double u = 0.01 * std::pow(10.0, 4.0 * (i - 1) / 59.0);
    s << u << ' ' << 0.5 * std::exp(-0.1 * u) + 0.5 * std::exp(-2.0 * u) << '\n';
  }
  return s.str();
}

}  // namespace e2e
