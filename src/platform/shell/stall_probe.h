#pragma once
// Test builds only (--stall-log <file>): a timer on the window's event loop that notes every
// time the loop could not run it for a while, so a benchmark can tell how long the window was
// frozen. Each stall of at least kMinStallMs is appended to the file as one line
//   <wall ms> <ms of main-thread CPU>
// (the CPU figure tells work on the main thread from the process waiting for a core or a lock).
#include <cstdint>
#include <optional>
#include <string>

namespace glyphbarn_lib::platform {

inline constexpr std::int64_t kStallTickMs = 5;
inline constexpr std::int64_t kMinStallMs = 16;

// The stall between two ticks of the timer (times in microseconds), or nothing when the loop
// ran the timer within kMinStallMs of its due time.
struct Stall {
  double wall_ms = 0;
  double cpu_ms = 0;
};
std::optional<Stall> stall_between(std::int64_t wall_before_us, std::int64_t wall_now_us, std::int64_t cpu_before_us,
                                   std::int64_t cpu_now_us);

// Starts the timer on the default main context; lines go to `path` (appended, flushed per line).
// Logs and does nothing when the file cannot be opened.
void start_stall_probe(const std::string& path);

}  // namespace glyphbarn_lib::platform
