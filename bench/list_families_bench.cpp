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
#include "bench_library.h"
#include "library/family_list.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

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

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / ("gb-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto db = db::Db::open(dir / "library.db");
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().c_str());
    return 1;
  }
  gbbench::fill_library(**db);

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
  std::printf("library: %d faces in %d families\n", gbbench::kFaces, gbbench::kFamilies);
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
