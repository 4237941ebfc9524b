// Document font check (see documents.sh).
//   documents_bench make-library DB       fills DB with the generated 50,000-face library
//   documents_bench check DB FILE...      one check of the files against DB, as the window runs
//                                         it (timed as a whole process by the caller); prints
//                                         the number of names found
//   documents_bench lookup                the per-name cost at 50,000 faces: the lookup
//                                         statement, and the check's index (its build, each
//                                         name's lookup, the bytes it holds)
//   documents_bench serve DB DATA_HOME    the agent server over DB at DATA_HOME's socket, as the
//                                         running application answers `glyphbarn check`; prints
//                                         "ready" once it listens and runs until it is ended
//   documents_bench peak DB FILE          `check DB FILE` as a child process: its wall time in
//                                         ms, its peak resident memory in KiB and its names
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_agents.h"
#include "bench_library.h"
#include "bench_measure.h"
#include "core/app_config.h"
#include "db/db.h"
#include "docscan/document_check.h"
#include "mcp/server.h"

extern char** environ;

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;

std::shared_ptr<db::Db> open_or_exit(const fs::path& path) {
  auto db = db::Db::open(path);
  if (!db || !(*db)->register_squash()) {
    std::fprintf(stderr, "cannot open the bench library %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(*db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-library" && argc == 3) {
    gbbench::fill_library(*open_or_exit(argv[2]));
    return 0;
  }
  if (mode == "check" && argc >= 3) {
    auto db = open_or_exit(argv[2]);
    std::size_t names = 0;
    for (const auto& report : docscan::check_document_paths(*db, {argv + 3, argv + argc})) names += report.fonts.size();
    std::printf("%zu\n", names);
    return 0;
  }
  if (mode == "lookup") {
    auto library = gbbench::filled_library("gb-docbench");
    if (!library->db->register_squash()) return 1;
    auto& db = *library->db;
    const std::vector<std::string> names = {"PS-17", "Family 4711 Style 1", "Missing-Font", "ABCDEF Nothing",
                                            "Family11999-Style4"};
    const double statement_ms = gbbench::median_wall_ms(kRounds,
                                                        [&] {
                                                          for (const auto& n : names)
                                                            (void)docscan::lookup_document_font(db, n);
                                                        }) /
                                static_cast<double>(names.size());
    std::optional<docscan::LibraryNames> index;
    const double build_ms = gbbench::median_wall_ms(kRounds, [&] { index = docscan::LibraryNames::read(db); });
    const double find_ms = gbbench::median_wall_ms(kRounds,
                                                   [&] {
                                                     for (int i = 0; i < 200; ++i)
                                                       for (const auto& n : names) (void)index->find(n);
                                                   }) /
                           (200.0 * static_cast<double>(names.size()));
    std::printf("%.3f %.3f %.4f %.1f\n", statement_ms, build_ms, find_ms,
                static_cast<double>(index->memory()) / (1024.0 * 1024.0));
    return 0;
  }
  if (mode == "serve" && argc == 4) {
    auto db = open_or_exit(argv[2]);
    const fs::path data = argv[3];
    fs::create_directories(data / app_config().identifier);
    // The client finds the server where it looks for the application's socket.
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    gbbench::serve_agents(db, mcp::mcp_socket_location());
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "peak" && argc == 4) {
    const std::string self = fs::read_symlink("/proc/self/exe").string(), check = "check";
    std::vector<char*> args = {const_cast<char*>(self.c_str()), const_cast<char*>(check.c_str()), argv[2], argv[3],
                               nullptr};
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string names;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) names.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    while (!names.empty() && names.back() == '\n') names.pop_back();
    std::printf("%.1f %ld %s\n", ms, usage.ru_maxrss, names.c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: documents_bench make-library DB | check DB FILE... | lookup | serve DB DATA_HOME | "
               "peak DB FILE\n");
  return 2;
}
