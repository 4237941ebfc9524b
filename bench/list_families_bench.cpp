// Family list at library scale (see list_families.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "library/family_list.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kFaces = 50'000;
constexpr int kFamilies = 12'000;
constexpr int kRounds = 15;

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

void fill(db::Db& db) {
  const char* classes[] = {"Sans Serif", "Serif", "Slab Serif", "Monospace", "Script", "Display"};
  db.with([&](db::Connection& c) {
    auto tx = db::Transaction::begin(c);
    auto st = c.prepare(
        "INSERT INTO font (path, face_index, hash, source, folder_id, family, style, full_name, ps_name, designer, "
        "foundry, license, format, weight, width, italic, variable, classification, scripts, active, starred, added) "
        "VALUES (?1, 0, 'h', 'library', 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'otf', ?9, 100, ?10, 0, ?11, "
        "'[\"Latin\",\"Greek\"]', ?12, ?13, ?14)");
    for (int i = 0; i < kFaces; ++i) {
      int fam = i % kFamilies;
      std::string family = "Family " + std::to_string(fam) + (fam % 7 == 0 ? " Mono" : "");
      std::string style = "Style " + std::to_string(i / kFamilies);
      st->reset();
      (void)st->bind_all("/fonts/f" + std::to_string(i) + ".otf", family, style, family + " " + style,
                         "PS-" + std::to_string(i), std::string("Designer ") + std::to_string(fam % 50),
                         std::string("Foundry ") + std::to_string(fam % 30),
                         fam % 3 == 0 ? std::string("SIL Open Font License") : std::string("Proprietary"),
                         static_cast<std::int64_t>(100 + 100 * (i % 9)), i % 4 == 0,
                         std::string(classes[fam % 6]), i % 5 == 0, fam % 11 == 0,
                         static_cast<std::int64_t>(1'700'000'000 + i));
      (void)st->run();
    }
    (void)tx->commit();
  });
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / ("gb-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto db = db::Db::open(dir / "library.db");
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().c_str());
    return 1;
  }
  fill(**db);

  auto walk = [&](const std::string& sql, const std::string& param) {
    (*db)->with([&](db::Connection& c) {
      auto st = c.prepare(sql);
      if (!param.empty()) (void)st->bind(1, param);
      std::size_t n = 0;
      while (*st->step()) n += st->column_count();
      return n;
    });
  };
  auto list = [&](const library::Filter& f) {
    auto r = library::query_families(**db, f, 1'700'100'000);
    if (!r) std::fprintf(stderr, "list failed: %s\n", r.error().c_str());
  };

  library::Filter all;
  library::Filter search;
  search.query = "mono";
  library::Filter smart;
  smart.rules = library::Rules{"all",
                               {{"category", "isNot", "Script"},
                                {"license", "contains", "Open"},
                                {"styles", "atLeast", "3"}}};

  struct Case {
    const char* name;
    library::Filter filter;
    std::string walk_sql;
    std::string walk_param;
  };
  const std::string base = "SELECT * FROM font WHERE source != 'system'";
  Case cases[] = {
      {"all", all, base, ""},
      {"search \"mono\"", search,
       base + " AND (family LIKE ?1 OR full_name LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1)",
       "%mono%"},
      {"smart filter, 3 conditions", smart, base, ""},
  };
  std::printf("library: %d faces in %d families\n", kFaces, kFamilies);
  for (const auto& c : cases) {
    double ours = median_ms([&] { list(c.filter); });
    double bare = median_ms([&] { walk(c.walk_sql, c.walk_param); });
    std::printf("%-28s list_families %7.2f ms   bare row walk %7.2f ms   ratio %.2fx\n", c.name, ours, bare,
                ours / bare);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
