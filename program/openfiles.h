#pragma once
// The descriptors of the run's open file connections, which the
// run-stopping path closes, from a signal handler too.

namespace program {

// The most file connections a run holds: the input and the two reports.
inline constexpr int max_connections = 3;

// Keeps descriptor fd open as connection `slot` (0 .. max_connections - 1)
// until close_all.
void hold_descriptor(int slot, int fd) noexcept;

// Closes every held descriptor. Async-signal-safe.
void close_all() noexcept;

}  // namespace program
