#include "platform/shell/stall_probe.h"

#include <glib.h>

#include <cstdio>
#include <ctime>

#include "util/log.h"

namespace glyphbarn_lib::platform {

namespace {

std::int64_t thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

struct Probe {
  std::FILE* out = nullptr;
  std::int64_t wall_us = 0;
  std::int64_t cpu_us = 0;
};

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const std::int64_t wall = g_get_monotonic_time();
  const std::int64_t cpu = thread_cpu_us();
  if (auto s = stall_between(probe->wall_us, wall, probe->cpu_us, cpu)) {
    std::fprintf(probe->out, "%.1f %.1f\n", s->wall_ms, s->cpu_ms);
    std::fflush(probe->out);
  }
  // Measured from after the write, so the probe's own line is not counted.
  probe->wall_us = g_get_monotonic_time();
  probe->cpu_us = thread_cpu_us();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<Stall> stall_between(std::int64_t wall_before_us, std::int64_t wall_now_us, std::int64_t cpu_before_us,
                                   std::int64_t cpu_now_us) {
  // The timer is due kStallTickMs after the last tick; anything past that the loop was busy.
  const double late_ms = static_cast<double>(wall_now_us - wall_before_us) / 1000.0 - kStallTickMs;
  if (late_ms < kMinStallMs) return std::nullopt;
  return Stall{late_ms, static_cast<double>(cpu_now_us - cpu_before_us) / 1000.0};
}

void start_stall_probe(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "a");
  if (out == nullptr) {
    log::get()->error("can't open the stall log {}", path);
    return;
  }
  // Lives as long as the loop.
  auto* probe = new Probe{out, g_get_monotonic_time(), thread_cpu_us()};
  g_timeout_add_full(G_PRIORITY_DEFAULT, kStallTickMs, tick, probe, nullptr);
}

}  // namespace glyphbarn_lib::platform
