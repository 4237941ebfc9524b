#include "platform/shell/stall_probe.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  int schedstat = -1;  // the main thread's /proc schedstat: "<cpu ns> <queued ns> <slices>"
  ThreadClocks last;
};

// Time spent waiting for a core; 0 when the kernel keeps no such count.
std::int64_t queued_us(int schedstat) {
  char text[96];
  if (schedstat < 0) return 0;
  const ssize_t n = pread(schedstat, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoll(text, &end, 10);
  return std::strtoll(end, nullptr, 10) / 1000;
}

ThreadClocks now_clocks(const Probe& probe) {
  return {g_get_monotonic_time(), thread_cpu_us(), queued_us(probe.schedstat)};
}

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (auto s = stall_between(probe->last, now_clocks(*probe))) {
    std::fprintf(probe->out, "%.1f %.1f %.1f %lld\n", s->wall_ms, s->cpu_ms, s->queued_ms,
                 static_cast<long long>(g_get_real_time() / 1000));
    std::fflush(probe->out);
  }
  // Measured from after the write, so the probe's own line is not counted.
  probe->last = now_clocks(*probe);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<Stall> stall_between(const ThreadClocks& before, const ThreadClocks& now) {
  // The timer is due kStallTickMs after the last tick; anything past that the loop was busy.
  const double late_ms = static_cast<double>(now.wall_us - before.wall_us) / 1000.0 - kStallTickMs;
  if (late_ms < kMinStallMs) return std::nullopt;
  return Stall{late_ms, static_cast<double>(now.cpu_us - before.cpu_us) / 1000.0,
               static_cast<double>(now.queued_us - before.queued_us) / 1000.0};
}

void start_stall_probe(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "a");
  if (out == nullptr) {
    log::get()->error("can't open the stall log {}", path);
    return;
  }
  // Lives as long as the loop.
  auto* probe = new Probe{out, open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC), {}};
  probe->last = now_clocks(*probe);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kStallTickMs, tick, probe, nullptr);
}

}  // namespace glyphbarn_lib::platform
