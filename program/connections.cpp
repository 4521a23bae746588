#include "connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fullpath.h"
#include "runstop.h"

namespace {

// Descriptors of the open file connections, read by CLOSEALL, which may run
// inside a signal handler.
constexpr int MAXUNITS = 3;
volatile int OPENFDS[MAXUNITS] = {-1, -1, -1};
UNIT UNITS[MAXUNITS];
int NUNITS = 0;

// Error number of a refused opening, by the meaning of errno:
//   access denied (EACCES, EPERM, EROFS)                    9
//   file or a directory of its path not found (ENOENT, ENOTDIR)  29
//   no such device (ENXIO, ENODEV)                          42
//   invalid or too long name (ENAMETOOLONG, ELOOP, EINVAL)  43
//   anything else: too many open files, a directory in place
//   of the file, the file locked by another run, ...        30
int OPENERR(int err) {
  switch (err) {
    case EACCES: case EPERM: case EROFS: return severe::access_denied;
    case ENOENT: case ENOTDIR: return severe::file_not_found;
    case ENXIO: case ENODEV: return severe::no_such_device;
    case ENAMETOOLONG: case ELOOP: case EINVAL: return severe::bad_file_name;
    default: return severe::open_failure;
  }
}

// Where a record written now starts in its file: -1 unless the file is a
// regular one, since only a regular file has an end to set; a pipe or a
// device has none. An appending descriptor writes at the end, wherever its
// offset stands.
off_t RECSTART(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return st.st_size;
  return lseek(fd, 0, SEEK_CUR);
}

}  // namespace

UNIT& CONNECT(int unit, const char* name, ROLE role) {
  UNIT& u = UNITS[NUNITS];
  u.number = unit;
  u.path = FULLPATH(name);
  u.pendingcut = role == ROLE::REPORT;
  u.readonly = false;
  // A FIFO as input is opened for reading only: with a write end of its own
  // the run would never see the end of what the writers send. It is opened
  // without waiting, then waited on below.
  struct stat st;
  const bool fifo = role == ROLE::INPUT && stat(u.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  const int flags = O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  if (fifo) {
    fd = open(u.path.c_str(), O_RDONLY | O_NONBLOCK | flags);
  } else {
    fd = open(u.path.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // Write access refused: one more try for reading only.
      fd = open(u.path.c_str(), O_RDONLY | O_CREAT | flags, 0666);
      u.readonly = true;
    }
  }
  if (fd < 0) RUNSTOP(OPENERR(errno), unit, u.path);
  // Others may read the file while the run holds it, but no other run may
  // take it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    RUNSTOP(severe::open_failure, unit, u.path);
  }
  u.fd = fd;
  OPENFDS[NUNITS] = fd;
  ++NUNITS;
  if (fifo) {
    // A read end opened while the FIFO has no writer reports its end only
    // once a writer has come and gone (Linux), so the poll waits for the
    // first writer's data or its close. Then reads block as usual and end
    // when the last writer closes.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0) {
      if (errno != EINTR) RUNSTOP(severe::read_error, unit, u.path);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) RUNSTOP(severe::read_error, unit, u.path);
  }
  return u;
}

UNIT& CONSOLE() {
  static UNIT console{UNITCONS, STDOUT_FILENO, CONSNAME, false, false};
  return console;
}

void WRREC(UNIT& u, std::string_view text) {
  if (u.readonly) RUNSTOP(severe::read_only_file, u.number, u.path);
  std::string rec(text);
  rec += "\r\n";
  const off_t start = RECSTART(u.fd);
  if (!WRITEALL(u.fd, rec.data(), rec.size())) {
    // A record accepted in part (a size limit or a full disk in the middle
    // of it) is cut off again, so that the file ends with its last complete
    // record; the first record of a pending cut leaves the file empty.
    if (start >= 0 && lseek(u.fd, 0, SEEK_CUR) > start) {
      [[maybe_unused]] int cut = ftruncate(u.fd, start);  // the run stops either way
    }
    RUNSTOP(severe::write_error, u.number, u.path);
  }
  if (u.pendingcut) {
    u.pendingcut = false;
    if (start >= 0 && ftruncate(u.fd, start + static_cast<off_t>(rec.size())) != 0)
      RUNSTOP(severe::write_error, u.number, u.path);
  }
}

void CLOSEALL() noexcept {
  for (int k = 0; k < MAXUNITS; ++k) {
    int fd = OPENFDS[k];
    if (fd >= 0) {
      OPENFDS[k] = -1;
      close(fd);
    }
  }
}

void GUARDSTDFDS() noexcept {
  // A closed standard descriptor gets /dev/null for reading only: no file
  // can take its number, and a write to it still fails as it would have.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int nfd = open("/dev/null", O_RDONLY);
      if (nfd >= 0 && nfd != fd) {
        dup2(nfd, fd);
        close(nfd);
      }
    }
  }
}
