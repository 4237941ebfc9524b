// Removing families from a library at scale, and the quick edits sent meanwhile (see
// removal.sh). One run per process:
//   removal_bench <dir> <families> <removed> [adjacent|spread]
// makes a library of <families> families (one face each, a tenth of them in a collection) at
// <dir>/library.db, then through the dispatcher, as the page calls it:
//   - idle: stars, activations and collection renames, one every 20 ms, each timed from call to
//     answer;
//   - a removal of <removed> families (named in upper case, as stored in mixed case), timed from
//     call to answer, while the same quick edits go on every 20 ms. The removed families are
//     adjacent in the list (a range selected in it; the default) or spread evenly over it, where
//     their rows and index entries share fewer pages the larger the library is.
// Prints one line: "removal_ms=… idle_p50=… idle_p90=… idle_max=… busy_p50=… busy_p90=…
// busy_max=… busy_n=…" (ms).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_quick_edits.h"

using namespace glyphbarn_lib;
using namespace gbbench;
using util::json::Json;

int main(int argc, char** argv) {
  const std::string layout = argc == 5 ? argv[4] : "adjacent";
  if ((argc != 4 && argc != 5) || (layout != "adjacent" && layout != "spread")) {
    std::fprintf(stderr, "usage: removal_bench <dir> <families> <removed> [adjacent|spread]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int families = std::atoi(argv[2]);
  const int removed = std::atoi(argv[3]);

  BenchApp app;
  auto database = set_up(app, dir);
  if (!database) {
    std::fprintf(stderr, "can't open the library\n");
    return 1;
  }
  fill_library(*database, dir, families);

  const std::vector<double> idle = idle_edits(app, families);
  Json names = Json::array();
  for (int i = 0; i < removed; ++i) {
    std::string name = family_name(layout == "spread" ? i * (families / removed) : i);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(name);
  }
  double removal = 0;
  const std::vector<double> busy = edits_during(app, families, [&] {
    removal = timed_call(app, "remove_families", {{"families", names}});
  });

  const auto left = database->with([&](db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM font"); });
  if (!left || *left != families - removed) {
    std::fprintf(stderr, "the removal left %lld faces, expected %d\n", left ? static_cast<long long>(*left) : -1LL,
                 families - removed);
    return 1;
  }
  const Figures i = figures(idle), b = figures(busy);
  std::printf(
      "removal_ms=%.1f idle_p50=%.1f idle_p90=%.1f idle_max=%.1f busy_p50=%.1f busy_p90=%.1f busy_max=%.1f "
      "busy_n=%zu\n",
      removal, i.p50, i.p90, i.max, b.p50, b.p90, b.max, b.n);
  std::fflush(stdout);
  std::_Exit(0);
}
