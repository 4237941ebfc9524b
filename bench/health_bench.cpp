// Library health at library scale (see health.sh).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_library.h"
#include "bench_measure.h"
#include "bench_queue.h"
#include "db/db.h"
#include "health/health.h"
#include "util/process.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

// Each side of the comparison is timed nine times and reported as the median of those rounds.
constexpr int kRounds = 9;

int main() {
  auto library = gbbench::filled_library("gb-health-bench");
  const auto& dir = library->dir;
  auto& db = library->db;
  fs::create_directories(dir / "fonts");
  // Every face gets a file of its own (hard links of one file), and every tenth name a second
  // face, so the report has groups to build.
  const auto font = dir / "fonts" / "font.otf";
  // A four-byte file is enough, since the shell baseline only stats each path and the health check
  // is expected to find a file at each one.
  if (std::FILE* f = std::fopen(font.c_str(), "wb")) {
    std::fputs("OTTO", f);
    std::fclose(f);
  }
  std::vector<std::string> paths;
  gbbench::in_writer_queue([&] {
    // Each face's path becomes fonts/f<id>.otf, and ids with id % 10 == 1 take the previous id's
    // name: for example, id 11 gets PS-10, the same name as id 10. Only non-system rows are
    // collected, so only their paths get links.
    return db->with([&](db::Connection& c) {
      (void)c.execute_batch(
          "UPDATE font SET path = '" + (dir / "fonts").string() +
          "/f' || id || '.otf', ps_name = CASE WHEN id % 10 = 1 THEN 'PS-' || (id - 1) ELSE 'PS-' || id END");
      auto st = c.prepare("SELECT path FROM font WHERE source != 'system'");
      while (*st->step()) paths.push_back(st->column_text(0));
    });
  });
  // The throwing overload is used, so a link that already exists or cannot be made ends the bench
  // with an exception.
  for (const auto& p : paths) fs::create_hard_link(font, p);

  std::size_t groups = 0;
  // Each round times both building the report and writing it; `groups` keeps the last round's
  // count of duplicate groups.
  const double ours = gbbench::median_wall_ms(kRounds, [&] {
    auto report = health::library_health(*db);
    if (!report) std::fprintf(stderr, "health failed: %s\n", report.error().c_str());
    groups = report->duplicates.size();
    (void)health::write_health_report(*report);
  });
  const std::string db_path = (dir / "library.db").string();
  // The baseline is a separate sqlite3 process running the same query as the health check, plus
  // one stat per face file.
  const double shell = gbbench::median_wall_ms(kRounds, [&] {
    auto run = util::run_process({"sqlite3", db_path, health::kHealthQuery});
    if (!run) std::fprintf(stderr, "sqlite3: %s\n", run.error().text.c_str());
    struct stat st;
    for (const auto& p : paths) (void)::stat(p.c_str(), &st);
  });
  std::printf("library_health, %zu faces (%zu duplicate groups): %.1f ms\n", paths.size(), groups, ours);
  std::printf("sqlite3 shell + stat of each path: %.1f ms\n", shell);
  // A value below 1 means library_health beats the shell baseline.
  std::printf("ratio: %.2f (goal: at most 1.5)\n", ours / shell);
  return 0;
}
