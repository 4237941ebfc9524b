// Family list at library scale (see list_families.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/quiet_trim.h"
#include "bench_app.h"
#include "bench_library.h"
#include "bench_measure.h"
#include "db/db.h"
#include "library/family_list.h"
#include "util/json.h"

using namespace glyphbarn_lib;

namespace {

constexpr int kRounds = 15;
constexpr std::int64_t kNow = 1'700'100'000;

// Rounds of the two alternating, so a change of the machine's load falls on both: the medians
// of each and of the ratios of the rounds.
struct Paired {
  double ours, bare, ratio;
};
Paired paired(const std::function<void()>& ours, const std::function<void()>& bare) {
  std::vector<double> a, b, r;
  for (int i = 0; i < kRounds; ++i) {
    double x = 0, y = 0;
    if (i % 2 == 0) {
      x = gbbench::wall_ms(ours);
      y = gbbench::wall_ms(bare);
    } else {
      y = gbbench::wall_ms(bare);
      x = gbbench::wall_ms(ours);
    }
    a.push_back(x);
    b.push_back(y);
    r.push_back(x / y);
  }
  return {gbbench::median(a), gbbench::median(b), gbbench::median(r)};
}

// What this process holds of memory, in KiB: of the library file's own mappings (its -wal and
// -shm files are other paths), and of the whole process.
struct Held {
  long file_pss = 0, file_rss = 0, pss = 0, pss_anon = 0;
};
Held held(const std::filesystem::path& file) {
  Held h;
  const std::string suffix = " " + file.string();
  std::ifstream smaps("/proc/self/smaps");
  bool ours = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string key;
    long kib = 0;
    words >> key;
    if (key.empty() || key.back() != ':') {
      ours = line.ends_with(suffix);  // a mapping's first line
      continue;
    }
    words >> kib;
    if (ours && key == "Pss:") h.file_pss += kib;
    if (ours && key == "Rss:") h.file_rss += kib;
  }
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream words(line);
    std::string key;
    long kib = 0;
    words >> key >> kib;
    if (key == "Pss:") h.pss = kib;
    if (key == "Pss_Anon:") h.pss_anon = kib;
  }
  return h;
}

std::string held_text(const Held& h) {
  char text[200];
  std::snprintf(text, sizeof text, "library.db Pss %.1f MiB (Rss %.1f MiB), process Pss %.1f MiB (Anon %.1f MiB)",
                h.file_pss / 1024.0, h.file_rss / 1024.0, h.pss / 1024.0, h.pss_anon / 1024.0);
  return text;
}

struct Case {
  const char* name;
  const char* key;  // in the figures line
  library::Filter filter;
  std::string walk_sql;
  std::string walk_param;
};

std::vector<Case> cases() {
  library::Filter all;
  library::Filter search;
  search.query = "mono";
  library::Filter smart;
  smart.rules = library::Rules{
      "all", {{"category", "isNot", "Script"}, {"license", "contains", "Open"}, {"styles", "atLeast", "3"}}};
  const std::string base = "SELECT * FROM font WHERE source != 'system'";
  return {
      {"all", "all", all, base, ""},
      {"search \"mono\"", "search", search,
       base + " AND (family LIKE ?1 OR full_name LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1)",
       "%mono%"},
      {"smart filter, 3 conditions", "smart", smart, base, ""},
  };
}

void list(db::Db& db, const library::Filter& f) {
  auto r = library::query_families(db, f, kNow);
  if (!r) std::fprintf(stderr, "list failed: %s\n", r.error().c_str());
}

// One process of a paired run (list_families.sh with two builds): the library in `dir` (filled
// when it has no faces yet), one list of each case to start, then the median of `rounds` lists
// of each case in turn, what the process holds right after them and 5 s later, and the first
// list after those 5 s, as one line of key=value.
int figures(const std::filesystem::path& dir, int rounds) {
  std::filesystem::create_directories(dir);
  auto opened = db::Db::open(dir / "library.db");
  if (!opened) {
    std::fprintf(stderr, "can't open %s: %s\n", dir.c_str(), opened.error().c_str());
    return 1;
  }
  std::shared_ptr<db::Db> database = std::move(*opened);
  db::Db& db = *database;
  auto faces = db.with([](db::Connection& c) { return c.query_i64("SELECT count(*) FROM font"); });
  if (faces && *faces == 0) {
    gbbench::fill_library(db, gbbench::Licences::real);
    (void)db.checkpoint_log();
    return 0;
  }
  // The application's own quiet-time stages hand memory back after the commands, as in the
  // window's process.
  gbbench::BenchApp app;
  app.manage(database);
  QuietTrim trim;
  const auto all = cases();
  std::string line;
  for (const auto& c : all) {
    const double first = gbbench::wall_ms([&] { list(db, c.filter); });
    line += std::string(line.empty() ? "" : " ") + c.key + "_first=" + std::to_string(first);
  }
  std::vector<std::vector<double>> times(all.size());
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < all.size(); ++k) {
      times[k].push_back(gbbench::wall_ms([&] { list(db, all[k].filter); }));
      trim.touch(app);  // as the dispatcher does after each answer
    }
  for (std::size_t k = 0; k < all.size(); ++k)
    line += std::string(" ") + all[k].key + "=" + std::to_string(gbbench::median(times[k]));
  // Right after the lists, then 5 s later (the window's memory goal is read 5 s after a search).
  const Held now = held(dir / "library.db");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const Held later = held(dir / "library.db");
  line += " file_pss=" + std::to_string(now.file_pss) + " pss=" + std::to_string(now.pss) +
          " pss_anon=" + std::to_string(now.pss_anon) + " file_pss_5s=" + std::to_string(later.file_pss) +
          " pss_5s=" + std::to_string(later.pss) + " pss_anon_5s=" + std::to_string(later.pss_anon);
  // The first list after that quiet time, beside a list right after another.
  const double quiet = gbbench::wall_ms([&] { list(db, all[0].filter); });
  const double again = gbbench::wall_ms([&] { list(db, all[0].filter); });
  line += " all_after_5s=" + std::to_string(quiet) + " all_again=" + std::to_string(again);
  std::printf("%s\n", line.c_str());
  app.runtime().join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // list_families_bench --library DIR [ROUNDS]: one process of a paired run.
  if (argc >= 3 && std::string(argv[1]) == "--library") return figures(argv[2], argc >= 4 ? std::atoi(argv[3]) : 9);

  auto library = gbbench::filled_library("gb-bench", gbbench::Licences::real);
  auto& db = library->db;
  const std::filesystem::path file = library->dir / "library.db";

  auto walk = [&](const std::string& sql, const std::string& param) {
    db->with([&](db::Connection& c) {
      auto st = c.prepare(sql);
      if (!param.empty()) (void)st->bind(1, param);
      std::size_t n = 0;
      while (*st->step()) n += st->column_count();
      return n;
    });
  };

  auto bytes = db->with([](db::Connection& c) {
    return c.query_i64("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  });
  std::printf("library: %d faces in %d families, %.1f MB, %.2f KB a face\n", gbbench::kFaces, gbbench::kFamilies,
              bytes ? static_cast<double>(*bytes) / 1e6 : 0.0,
              bytes ? static_cast<double>(*bytes) / gbbench::kFaces / 1000 : 0.0);
  // The walks run on the main connection, the lists on the reader: the first lists map (or
  // cache) what their reads need, and the walks' share is released before each reading.
  db->release_memory();
  for (const auto& c : cases()) {
    list(*db, c.filter);
    std::printf("%-28s after the first list: %s\n", c.name, held_text(held(file)).c_str());
  }
  for (const auto& c : cases()) {
    auto [ours, bare, ratio] = paired([&] { list(*db, c.filter); }, [&] { walk(c.walk_sql, c.walk_param); });
    std::printf("%-28s list_families %7.2f ms   bare row walk %7.2f ms   ratio %.2fx (goal: at most 1.3x); %s\n",
                c.name, ours, bare, ratio, gbbench::load_text().c_str());
  }
  // The answer's text of the largest list: written from a JSON value, as the other answers are,
  // beside written straight from the summaries, as list_families writes it.
  if (auto families = library::query_families(*db, cases()[0].filter, kNow)) {
    auto [direct, via_value, ratio] = paired([&] { (void)library::family_list_text(*families); },
                                             [&] { (void)util::json::dump(library::family_list_json(*families)); });
    std::printf("%-28s answer text %7.2f ms   from a JSON value %7.2f ms   ratio %.2fx (%zu families); %s\n",
                "all, the answer's text", direct, via_value, ratio, families->size(), gbbench::load_text().c_str());
  }
  // The first list after a quiet moment, when the database has unmapped its file and dropped its
  // spare cache pages (the pages are still in the system's file cache), beside a list right
  // after another: without the copy of the list's columns (a commit came after the quiet moment),
  // and with it (the quiet moment makes it before the release). Then what making the copy takes.
  std::vector<double> released, warm, copied, copied_warm, making;
  db->forget_list_copy();
  for (int i = 0; i < kRounds; ++i) {
    db->release_memory();
    released.push_back(gbbench::wall_ms([&] { list(*db, cases()[0].filter); }));
    warm.push_back(gbbench::wall_ms([&] { list(*db, cases()[0].filter); }));
  }
  for (int i = 0; i < kRounds; ++i) {
    db->forget_list_copy();
    making.push_back(gbbench::wall_ms([&] { (void)db->refresh_list_copy(); }));
    db->release_memory();
    copied.push_back(gbbench::wall_ms([&] { list(*db, cases()[0].filter); }));
    copied_warm.push_back(gbbench::wall_ms([&] { list(*db, cases()[0].filter); }));
  }
  std::printf("%-28s list_families %7.2f ms   right after another %7.2f ms   ratio %.2fx; %s\n",
              "all, after a commit, quiet", gbbench::median(released), gbbench::median(warm),
              gbbench::median(released) / gbbench::median(warm), gbbench::load_text().c_str());
  std::printf(
      "%-28s list_families %7.2f ms   right after another %7.2f ms   ratio %.2fx; against the table "
      "right after another %.2fx; %s\n",
      "all, after a quiet moment", gbbench::median(copied), gbbench::median(copied_warm),
      gbbench::median(copied) / gbbench::median(copied_warm), gbbench::median(copied) / gbbench::median(warm),
      gbbench::load_text().c_str());
  std::printf("%-28s %7.2f ms (on the quiet-time worker; it reads every face row)\n", "making the copy",
              gbbench::median(making));
  return 0;
}
