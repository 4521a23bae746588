#include "runstop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "openfiles.h"
#include "errtext.h"

namespace program {

namespace {

// Tag that opens every run-stopping diagnostic: the program's run-time.
constexpr const char* tag = "kabsmain-rt";

// Active routines, outermost first. Plain static storage so that the
// interrupt handler can read it.
constexpr int max_depth = 16;
const char* volatile frames[max_depth];
volatile sig_atomic_t depth = 0;

void error_put(const char* s) noexcept { write_all(STDERR_FILENO, s, std::strlen(s)); }

// Innermost frame first; `where` goes with the innermost one.
void traceback(const char* where) noexcept {
  error_put("Traceback, innermost routine first:\n");
  const int top = depth < max_depth ? depth : max_depth;
  for (int k = top - 1; k >= 0; --k) {
    error_put("  ");
    error_put(frames[k]);
    if (k == top - 1 && where != nullptr && where[0] != '\0') {
      error_put("  ");
      error_put(where);
    }
    error_put("\n");
  }
}

// What to do about the error, after its report and traceback.
void put_hint(const std::string& hint) {
  if (!hint.empty()) error_put(("hint: " + hint + "\n").c_str());
}

[[noreturn]] void stop(int status) noexcept {
  close_all();
  _exit(status);
}

void on_interrupt(int sig) noexcept {
  int saved = errno;
  const char* event = sig == SIGINT ? "control-C" : sig == SIGQUIT ? "control-BREAK" : "window-CLOSE";
  error_put(tag);
  error_put(": error (200): program aborting due to ");
  error_put(event);
  error_put(" event\n");
  traceback(nullptr);
  close_all();
  // control-BREAK and window-CLOSE end with their statuses 1 and 2, which
  // report failure. The status of control-C, 0, would report an interrupted
  // run as a success: it ends by SIGINT instead, so that the parent sees the
  // interrupt (a shell then stops its script too).
  if (sig != SIGINT) _exit(sig == SIGQUIT ? 1 : 2);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  errno = saved;
  _exit(128 + sig);
}

}  // namespace

Routine::Routine(const char* name) noexcept {
  if (depth < max_depth) frames[depth] = name;
  depth = depth + 1;
}

Routine::~Routine() { depth = depth - 1; }

bool write_all(int fd, const char* text, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void run_stop(int number, int unit, const std::string& file, const std::string& where,
             const std::string& hint) {
  std::string line = std::string(tag) + ": severe (" + std::to_string(number) + "): ";
  line += reader::error_message(number, unit, file) + "\n";
  error_put(line.c_str());
  traceback(where.c_str());
  put_hint(hint);
  // The status of a severe error is 0xC0000000 plus its number, of which the
  // system keeps the low eight bits.
  stop(static_cast<int>((0xC0000000u + static_cast<unsigned>(number)) & 0xFFu));
}

void math_stop(const expfit::MathError& e, const std::string& where, const std::string& hint) {
  std::string report = std::string("\nrun-time error M") + std::to_string(e.number()) +
                       ": MATH\n- " + e.function() + ": " + e.kind() + " error\n";
  error_put(report.c_str());
  traceback(where.c_str());
  put_hint(hint);
  stop(3);
}

void arm_interrupts() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // An event ignored when the run starts (under nohup, or in a background
  // job of a non-interactive shell) stays ignored.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace program
