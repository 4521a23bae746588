#include "connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fullpath.h"
#include "openfiles.h"
#include "runstop.h"

namespace program {

namespace {

Connection connections[max_connections];
int connection_count = 0;

// Error number of a refused opening, by the meaning of errno:
//   access denied (EACCES, EPERM, EROFS)                    9
//   file or a directory of its path not found (ENOENT, ENOTDIR)  29
//   no such device (ENXIO, ENODEV)                          42
//   invalid or too long name (ENAMETOOLONG, ELOOP, EINVAL)  43
//   anything else: too many open files, a directory in place
//   of the file, the file locked by another run, ...        30
int open_error(int err) {
  switch (err) {
    case EACCES: case EPERM: case EROFS: return reader::severe::access_denied;
    case ENOENT: case ENOTDIR: return reader::severe::file_not_found;
    case ENXIO: case ENODEV: return reader::severe::no_such_device;
    case ENAMETOOLONG: case ELOOP: case EINVAL: return reader::severe::bad_file_name;
    default: return reader::severe::open_failure;
  }
}

// Where a record written now starts in its file: -1 unless the file is a
// regular one, since only a regular file has an end to set; a pipe or a
// device has none. An appending descriptor writes at the end, wherever its
// offset stands.
off_t record_start(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return st.st_size;
  return lseek(fd, 0, SEEK_CUR);
}

}  // namespace

Connection& connect(int unit, const char* name, Role role) {
  Connection& u = connections[connection_count];
  u.number = unit;
  u.path = reader::full_path(name);
  u.pendingcut = role == Role::report;
  u.readonly = false;
  // A FIFO as input is opened for reading only: with a write end of its own
  // the run would never see the end of what the writers send. It is opened
  // without waiting, then waited on below.
  struct stat st;
  const bool fifo = role == Role::input && stat(u.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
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
  if (fd < 0) run_stop(open_error(errno), unit, u.path);
  // Others may read the file while the run holds it, but no other run may
  // take it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    run_stop(reader::severe::open_failure, unit, u.path);
  }
  u.fd = fd;
  hold_descriptor(connection_count, fd);
  ++connection_count;
  if (fifo) {
    // A read end opened while the FIFO has no writer reports its end only
    // once a writer has come and gone (Linux), so the poll waits for the
    // first writer's data or its close. Then reads block as usual and end
    // when the last writer closes.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0) {
      if (errno != EINTR) run_stop(reader::severe::read_error, unit, u.path);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) run_stop(reader::severe::read_error, unit, u.path);
  }
  return u;
}

Connection& console() {
  static Connection console{console_unit, STDOUT_FILENO, console_name, false, false};
  return console;
}

void write_record(Connection& u, std::string_view text) {
  if (u.readonly) run_stop(reader::severe::read_only_file, u.number, u.path);
  std::string rec(text);
  rec += "\r\n";
  const off_t start = record_start(u.fd);
  if (!write_all(u.fd, rec.data(), rec.size())) {
    // A record accepted in part (a size limit or a full disk in the middle
    // of it) is cut off again, so that the file ends with its last complete
    // record; the first record of a pending cut leaves the file empty.
    if (start >= 0 && lseek(u.fd, 0, SEEK_CUR) > start) {
      [[maybe_unused]] int cut = ftruncate(u.fd, start);  // the run stops either way
    }
    run_stop(reader::severe::write_error, u.number, u.path);
  }
  if (u.pendingcut) {
    u.pendingcut = false;
    if (start >= 0 && ftruncate(u.fd, start + static_cast<off_t>(rec.size())) != 0)
      run_stop(reader::severe::write_error, u.number, u.path);
  }
}

void guard_std_fds() noexcept {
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

}  // namespace program
