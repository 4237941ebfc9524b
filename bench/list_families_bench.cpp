// Family list at library scale (see list_families.sh).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_library.h"
#include "bench_measure.h"
#include "db/db.h"
#include "library/family_list.h"
#include "util/json.h"

using namespace glyphbarn_lib;

namespace {

constexpr int kRounds = 15;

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

}  // namespace

int main() {
  auto library = gbbench::filled_library("gb-bench");
  auto& db = library->db;

  auto walk = [&](const std::string& sql, const std::string& param) {
    db->with([&](db::Connection& c) {
      auto st = c.prepare(sql);
      if (!param.empty()) (void)st->bind(1, param);
      std::size_t n = 0;
      while (*st->step()) n += st->column_count();
      return n;
    });
  };
  auto list = [&](const library::Filter& f) {
    auto r = library::query_families(*db, f, 1'700'100'000);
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
  auto bytes = db->with([](db::Connection& c) {
    return c.query_i64("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  });
  std::printf("library: %d faces in %d families, %.2f KB a face\n", gbbench::kFaces, gbbench::kFamilies,
              bytes ? static_cast<double>(*bytes) / gbbench::kFaces / 1000 : 0.0);
  for (const auto& c : cases) {
    auto [ours, bare, ratio] = paired([&] { list(c.filter); }, [&] { walk(c.walk_sql, c.walk_param); });
    std::printf("%-28s list_families %7.2f ms   bare row walk %7.2f ms   ratio %.2fx (goal: at most 1.3x); %s\n",
                c.name, ours, bare, ratio, gbbench::load_text().c_str());
  }
  // The answer's text of the largest list: written from a JSON value, as the other answers are,
  // beside written straight from the summaries, as list_families writes it.
  if (auto families = library::query_families(*db, all, 1'700'100'000)) {
    auto [direct, via_value, ratio] = paired([&] { (void)library::family_list_text(*families); },
                                             [&] { (void)util::json::dump(library::family_list_json(*families)); });
    std::printf("%-28s answer text %7.2f ms   from a JSON value %7.2f ms   ratio %.2fx (%zu families); %s\n",
                "all, the answer's text", direct, via_value, ratio, families->size(), gbbench::load_text().c_str());
  }
  // The first list after a quiet moment, when the database has unmapped its file and dropped its
  // spare cache pages (the pages are still in the system's file cache), beside a list right
  // after another.
  std::vector<double> released, warm;
  for (int i = 0; i < kRounds; ++i) {
    db->release_memory();
    released.push_back(gbbench::wall_ms([&] { list(all); }));
    warm.push_back(gbbench::wall_ms([&] { list(all); }));
  }
  std::printf("%-28s list_families %7.2f ms   right after another %7.2f ms   ratio %.2fx; %s\n",
              "all, after a quiet release", gbbench::median(released), gbbench::median(warm),
              gbbench::median(released) / gbbench::median(warm), gbbench::load_text().c_str());
  return 0;
}
