#pragma once
// Tests that run a process as another user (setpriv, setresuid) need root,
// since no other user may change its identity. Without root such a test is
// skipped and says why; under root it runs in full.

#include <gtest/gtest.h>
#include <unistd.h>

inline bool is_root() { return geteuid() == 0; }

// Skips the current test unless it runs as root; `why` completes "needs root
// to ...".
#define SKIP_UNLESS_ROOT(why)                                \
  do {                                                       \
    if (!is_root()) GTEST_SKIP() << "needs root to " << why; \
  } while (0)
