#include "openfiles.h"

#include <unistd.h>

namespace program {

namespace {

// Read by close_all, which may run inside a signal handler.
volatile int open_fds[max_connections] = {-1, -1, -1};

}  // namespace

void hold_descriptor(int slot, int fd) noexcept { open_fds[slot] = fd; }

void close_all() noexcept {
  for (int k = 0; k < max_connections; ++k) {
    int fd = open_fds[k];
    if (fd >= 0) {
      open_fds[k] = -1;
      close(fd);
    }
  }
}

}  // namespace program
