// Library health at library scale (see health.sh).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_library.h"
#include "db/db.h"
#include "health/health.h"
#include "util/process.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 9;

double median_ms(const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / ("gb-health-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "fonts");
  auto db = db::Db::open(dir / "library.db");
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().c_str());
    return 1;
  }
  gbbench::fill_library(**db);
  // Every face gets a file of its own (hard links of one file), and every tenth name a second
  // face, so the report has groups to build.
  const auto font = dir / "fonts" / "font.otf";
  if (std::FILE* f = std::fopen(font.c_str(), "wb")) {
    std::fputs("OTTO", f);
    std::fclose(f);
  }
  std::vector<std::string> paths;
  (*db)->with([&](db::Connection& c) {
    (void)c.execute_batch(
        "UPDATE font SET path = '" + (dir / "fonts").string() +
        "/f' || id || '.otf', ps_name = CASE WHEN id % 10 = 1 THEN 'PS-' || (id - 1) ELSE 'PS-' || id END");
    auto st = c.prepare("SELECT path FROM font WHERE source != 'system'");
    while (*st->step()) paths.push_back(st->column_text(0));
  });
  for (const auto& p : paths) fs::create_hard_link(font, p);

  std::size_t groups = 0;
  const double ours = median_ms([&] {
    auto report = health::library_health(**db);
    if (!report) std::fprintf(stderr, "health failed: %s\n", report.error().c_str());
    groups = report->duplicates.size();
    (void)health::write_health_report(*report);
  });
  const std::string db_path = (dir / "library.db").string();
  const double shell = median_ms([&] {
    auto run = util::run_process({"sqlite3", db_path, health::kHealthQuery});
    if (!run) std::fprintf(stderr, "sqlite3: %s\n", run.error().text.c_str());
    struct stat st;
    for (const auto& p : paths) (void)::stat(p.c_str(), &st);
  });
  std::printf("library_health, %zu faces (%zu duplicate groups): %.1f ms\n", paths.size(), groups, ours);
  std::printf("sqlite3 shell + stat of each path: %.1f ms\n", shell);
  std::printf("ratio: %.2f (goal: at most 1.5)\n", ours / shell);
  fs::remove_all(dir);
  return 0;
}
