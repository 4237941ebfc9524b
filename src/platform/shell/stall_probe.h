#pragma once
// Test builds only (--stall-log <file>): a timer on the window's event loop that notes every
// time the loop could not run it for a while, so a benchmark can tell how long the window was
// frozen. Each stall of at least kMinStallMs is appended to the file as one line
//   <wall ms> <ms of main-thread CPU> <ms the main thread was ready but waited for a core> <end>
// (the rest of the wall time the thread slept: on a lock, on I/O, or in the loop's own poll;
// <end> is the wall clock at the stall's end in ms since the epoch, to place it beside the log).
#include <cstdint>
#include <optional>
#include <string>

namespace glyphbarn_lib::platform {

inline constexpr std::int64_t kStallTickMs = 5;
inline constexpr std::int64_t kMinStallMs = 16;

// The main thread's clocks at one tick of the timer, in microseconds.
struct ThreadClocks {
  std::int64_t wall_us = 0;
  std::int64_t cpu_us = 0;
  std::int64_t queued_us = 0;  // time spent ready to run, waiting for a core
};

// The stall between two ticks of the timer, or nothing when the loop ran the timer within
// kMinStallMs of its due time.
struct Stall {
  double wall_ms = 0;
  double cpu_ms = 0;
  double queued_ms = 0;
};
std::optional<Stall> stall_between(const ThreadClocks& before, const ThreadClocks& now);

// Starts the timer on the default main context; lines go to `path` (appended, flushed per line).
// Logs and does nothing when the file cannot be opened.
void start_stall_probe(const std::string& path);

}  // namespace glyphbarn_lib::platform
