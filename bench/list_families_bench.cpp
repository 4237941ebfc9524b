// Family list at library scale (see list_families.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_library.h"
#include "db/db.h"
#include "library/family_list.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 15;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_ms(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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
      x = time_ms(ours);
      y = time_ms(bare);
    } else {
      y = time_ms(bare);
      x = time_ms(ours);
    }
    a.push_back(x);
    b.push_back(y);
    r.push_back(x / y);
  }
  return {median(a), median(b), median(r)};
}

// The machine's load beside each figure.
std::string load() {
  double one = 0;
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f on %ld cores", one, ::sysconf(_SC_NPROCESSORS_ONLN));
  return text;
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
  smart.rules = library::Rules{
      "all", {{"category", "isNot", "Script"}, {"license", "contains", "Open"}, {"styles", "atLeast", "3"}}};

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
  auto bytes = (*db)->with([](db::Connection& c) {
    return c.query_i64("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  });
  std::printf("library: %d faces in %d families, %.2f KB a face\n", gbbench::kFaces, gbbench::kFamilies,
              bytes ? static_cast<double>(*bytes) / gbbench::kFaces / 1000 : 0.0);
  for (const auto& c : cases) {
    auto [ours, bare, ratio] = paired([&] { list(c.filter); }, [&] { walk(c.walk_sql, c.walk_param); });
    std::printf(
        "%-28s list_families %7.2f ms   bare row walk %7.2f ms   ratio %.2fx (goal: at most 2x and under "
        "50 ms); %s\n",
        c.name, ours, bare, ratio, load().c_str());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
