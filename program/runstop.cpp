#include "runstop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connections.h"
#include "errtext.h"

namespace {

// Tag that opens every run-stopping diagnostic: the program's run-time.
constexpr const char* TAG = "kabsmain-rt";

// Active routines, outermost first. Plain static storage so that the
// interrupt handler can read it.
constexpr int MAXDEPTH = 16;
const char* volatile FRAMES[MAXDEPTH];
volatile sig_atomic_t DEPTH = 0;

void ERRPUT(const char* s) noexcept { WRITEALL(STDERR_FILENO, s, std::strlen(s)); }

// Innermost frame first; `where` goes with the innermost one.
void TRACEBACK(const char* where) noexcept {
  ERRPUT("Traceback, innermost routine first:\n");
  const int top = DEPTH < MAXDEPTH ? DEPTH : MAXDEPTH;
  for (int k = top - 1; k >= 0; --k) {
    ERRPUT("  ");
    ERRPUT(FRAMES[k]);
    if (k == top - 1 && where != nullptr && where[0] != '\0') {
      ERRPUT("  ");
      ERRPUT(where);
    }
    ERRPUT("\n");
  }
}

// What to do about the error, after its report and traceback.
void HINT(const std::string& hint) {
  if (!hint.empty()) ERRPUT(("hint: " + hint + "\n").c_str());
}

[[noreturn]] void STOP(int status) noexcept {
  CLOSEALL();
  _exit(status);
}

void ONINTERRUPT(int sig) noexcept {
  int saved = errno;
  const char* event = sig == SIGINT ? "control-C" : sig == SIGQUIT ? "control-BREAK" : "window-CLOSE";
  ERRPUT(TAG);
  ERRPUT(": error (200): program aborting due to ");
  ERRPUT(event);
  ERRPUT(" event\n");
  TRACEBACK(nullptr);
  CLOSEALL();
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

ROUTINE::ROUTINE(const char* name) noexcept {
  if (DEPTH < MAXDEPTH) FRAMES[DEPTH] = name;
  DEPTH = DEPTH + 1;
}

ROUTINE::~ROUTINE() { DEPTH = DEPTH - 1; }

bool WRITEALL(int fd, const char* text, std::size_t size) noexcept {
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

void RUNSTOP(int number, int unit, const std::string& file, const std::string& where,
             const std::string& hint) {
  std::string line = std::string(TAG) + ": severe (" + std::to_string(number) + "): ";
  line += ERRMESSAGE(number, unit, file) + "\n";
  ERRPUT(line.c_str());
  TRACEBACK(where.c_str());
  HINT(hint);
  // The status of a severe error is 0xC0000000 plus its number, of which the
  // system keeps the low eight bits.
  STOP(static_cast<int>((0xC0000000u + static_cast<unsigned>(number)) & 0xFFu));
}

void MATHSTOP(const expfit::MathError& e, const std::string& where, const std::string& hint) {
  std::string report = std::string("\nrun-time error M") + std::to_string(e.number()) +
                       ": MATH\n- " + e.function() + ": " + e.kind() + " error\n";
  ERRPUT(report.c_str());
  TRACEBACK(where.c_str());
  HINT(hint);
  STOP(3);
}

void ARMINTERRUPTS() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = ONINTERRUPT;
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
