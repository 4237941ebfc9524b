// A command-line verb at library scale (see cli_verb.sh): `glyphbarn search mono` as a whole
// process against the agent server of this process (50,000 faces, agent access on), beside
// `glyphbarn help` (the floor of starting the client), the same tool call over an open socket
// and `sqlite3 -version` for scale. The four alternate run by run, so a busy machine weighs on
// all of them alike; every figure is the median wall time from process start to exit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_agents.h"
#include "bench_library.h"
#include "bench_measure.h"
#include "core/app_config.h"
#include "core/app_handle.h"
#include "db/db.h"
#include "mcp/server.h"

extern char** environ;

using namespace glyphbarn_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 50;

// Runs `argv` with its output on /dev/null; its exit code, or -1.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kSearch =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"query\":\"mono\"},"
    "\"name\":\"search_fonts\"}}\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cli_verb_bench <glyphbarn>\n");
    return 2;
  }
  const std::string glyphbarn = argv[1];
  auto library = gbbench::filled_library("gb-bench-cli");
  fs::create_directories(library->dir / "data" / app_config().identifier);
  // The client finds the server where it looks for the application's socket.
  ::setenv("XDG_DATA_HOME", (library->dir / "data").c_str(), 1);
  const auto location = mcp::mcp_socket_location();
  gbbench::serve_agents(library->db, location);
  auto fd = mcp::connect_socket(location);
  if (!fd) {
    std::fprintf(stderr, "connect failed: %s\n", fd.error().c_str());
    return 1;
  }

  const std::vector<std::string> verb{glyphbarn, "search", "mono"}, help{glyphbarn, "help"},
      sqlite{"sqlite3", "-version"};
  // Warm the page cache, the statements and the executables.
  if (run(verb) != 0 || run(help) != 0 || !gbbench::round_trip(*fd, kSearch)) {
    std::fprintf(stderr, "the verb, help or the tool call failed\n");
    return 1;
  }
  const bool have_sqlite = run(sqlite) == 0;
  std::vector<double> verb_ms, help_ms, call_ms, sqlite_ms;
  int failed = 0;
  auto timed = [](const std::function<bool()>& fn, std::vector<double>& into) {
    auto s = Clock::now();
    bool ok = fn();
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    return ok;
  };
  for (int i = 0; i < kRuns; ++i) {
    failed += !timed([&] { return run(verb) == 0; }, verb_ms);
    failed += !timed([&] { return run(help) == 0; }, help_ms);
    failed += !timed([&] { return gbbench::round_trip(*fd, kSearch); }, call_ms);
    if (have_sqlite) timed([&] { return run(sqlite) == 0; }, sqlite_ms);
  }
  const double v = gbbench::median(verb_ms), h = gbbench::median(help_ms), c = gbbench::median(call_ms);
  std::printf("command-line verb, `glyphbarn search mono` at %d faces, %d runs each (p50, process start to exit)\n",
              gbbench::kFaces, kRuns);
  std::printf("  verb %.2f ms | help (floor) %.2f ms | tool call over an open socket %.2f ms | failed runs %d\n", v, h,
              c, failed);
  std::printf("  verb - floor = %.2f ms = %.2fx the tool call (goal: at most 1.2x)\n", v - h, (v - h) / c);
  if (have_sqlite) {
    const double s = gbbench::median(sqlite_ms);
    std::printf("  floor %.2f ms = %.2fx `sqlite3 -version` (%.2f ms) (goal: at most 5x)\n", h, h / s, s);
  }
  ::close(*fd);
  library.reset();
  std::fflush(stdout);
  std::_Exit(0);  // the listener and connection threads never end
}
