// The agent socket at library scale (see agent.sh): search_fonts over the socket against the
// same search called directly, with 1 and with 32 clients, and ping as the protocol's floor.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_agents.h"
#include "bench_library.h"
#include "core/app_handle.h"
#include "db/db.h"
#include "library/family_list.h"
#include "mcp/server.h"
#include "mcp/tool_texts.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each request is one line: round_trip reads until the reply ends in a newline, so the trailing
// "\n" frames the exchange, and the same id serves every call because a connection carries one
// call at a time.
const std::string kSearch =
    "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"search_fonts\",\"arguments\":{\"query\":\"mono\"}}}\n";
const std::string kPing = "{\"id\":1,\"method\":\"ping\"}\n";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `lost` counts calls whose function answered false; `per_second` is set only by measure, so the
// percentiles lambda leaves it 0.
struct Stats {
  double p50 = 0, p99 = 0, per_second = 0;
  int lost = 0;
};

// `threads` threads each run `calls` calls of `fn(thread)`; latencies and overall rate.
Stats measure(int threads, int calls, const std::function<bool(int)>& fn) {
  // Each thread appends only to its own vector, so no lock is needed; they are merged only after
  // every thread has joined.
  std::vector<std::vector<double>> times(threads);
  std::atomic<int> lost{0};
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        auto s = Clock::now();
        if (!fn(t)) ++lost;
        times[t].push_back(ms_since(s));
      }
    });
  for (auto& th : pool) th.join();
  double total = ms_since(start);
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Stats s;
  s.p50 = all[all.size() / 2];
  // Index by rank in the sorted samples: with 256 calls, p50 is all[128] and p99 is all[min(255,
  // 253)] = all[253].
  s.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  // The rate counts lost calls too and divides by the wall time of the whole run, thread start-up
  // included.
  s.per_second = all.size() / (total / 1000.0);
  s.lost = lost;
  return s;
}

}  // namespace

int main() {
  auto library = gbbench::filled_library("gb-bench-agent");
  auto& db = library->db;
  const auto location = mcp::fallback_socket_location(library->dir.string());
  gbbench::serve_agents(db, location);

  auto direct = [&](int) {
    library::Filter f;
    f.query = "mono";
    f.view = "all";
    auto r = library::query_families(*db, f, 1'700'100'000);
    return r && !mcp::pretty(mcp::family_search_json(*r, 25)).empty();
  };
  std::vector<int> fds;
  // One connection per thread index: in measure(32, ...) thread t uses only fds[t], so no two
  // threads read replies from the same socket; the one-client and ping runs use fds[0].
  for (int i = 0; i < 32; ++i) {
    auto fd = mcp::connect_socket(location);
    if (!fd) {
      std::fprintf(stderr, "connect failed: %s\n", fd.error().c_str());
      return 1;
    }
    fds.push_back(*fd);
  }
  auto socket_search = [&](int t) { return gbbench::round_trip(fds[t], kSearch); };

  direct(0);
  socket_search(0);  // warm the page cache and statements
  // One client: the two alternate call by call, so a busy machine weighs on both alike.
  bool socket_turn = false;
  std::vector<double> direct_times, socket_times;
  // measure's own Stats are dropped here, because its single thread mixes both kinds; socket_turn
  // flips before each call, so the first call goes to the socket and 120 calls give 60 of each.
  measure(1, 120, [&](int t) {
    socket_turn = !socket_turn;
    auto s = Clock::now();
    bool ok = socket_turn ? socket_search(t) : direct(t);
    (socket_turn ? socket_times : direct_times).push_back(ms_since(s));
    return ok;
  });
  auto percentiles = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    s.p50 = v[v.size() / 2];
    // For 60 samples this is v[min(59, 59)], the slowest call.
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
  };
  Stats d1 = percentiles(direct_times);
  Stats s1 = percentiles(socket_times);
  // 32 threads of 8 calls each, 256 calls per side.
  Stats d32 = measure(32, 8, direct);
  Stats s32 = measure(32, 8, socket_search);
  Stats ping = measure(1, 2000, [&](int) { return gbbench::round_trip(fds[0], kPing); });

  std::printf("agent socket, search_fonts {\"query\":\"mono\"} at %d faces\n", gbbench::kFaces);
  std::printf(
      "  1 client:   socket p50 %.2f ms p99 %.2f ms | direct p50 %.2f ms p99 %.2f ms | ratio p50 %.2fx p99 %.2fx (goal "
      "<= 1.15x)\n",
      s1.p50, s1.p99, d1.p50, d1.p99, s1.p50 / d1.p50, s1.p99 / d1.p99);
  std::printf(
      "  32 clients: socket %.1f calls/s | direct %.1f calls/s | ratio %.2fx (goal >= 0.9x) | lost %d (goal 0)\n",
      s32.per_second, d32.per_second, s32.per_second / d32.per_second, s32.lost);
  std::printf("  ping:       p50 %.3f ms p99 %.3f ms (goal p99 < 1 ms)\n", ping.p50, ping.p99);
  for (int fd : fds) ::close(fd);
  // Removes the scratch folder and flushes output before _Exit, which runs no destructors and does
  // not flush stdio.
  library.reset();
  std::fflush(stdout);
  std::_Exit(0);  // the listener and connection threads never end
}
