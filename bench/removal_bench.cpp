// Removing families from a library at scale, and the quick edits sent meanwhile (see
// removal.sh). One run per process:
//   removal_bench <dir> <families> <removed>
// makes a library of <families> families (one face each, a tenth of them in a collection) at
// <dir>/library.db, then through the dispatcher, as the page calls it:
//   - idle: stars, activations and collection renames, one every 20 ms, each timed from call to
//     answer;
//   - a removal of <removed> families (named in upper case, as stored in mixed case), timed from
//     call to answer, while the same quick edits go on every 20 ms.
// Prints one line: "removal_ms=… idle_p50=… idle_p90=… idle_max=… busy_p50=… busy_p90=…
// busy_max=… busy_n=…" (ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "autoactivate/auto_activator.h"
#include "bench_app.h"
#include "core/paths.h"
#include "db/db.h"
#include "platform/linux_font_manager.h"
#include "settings/settings.h"
#include "util/json.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using util::json::Json;

namespace {

std::string family_name(int i) { return "Removal Family " + std::to_string(i); }

void fill(db::Db& library, const fs::path& dir, int families) {
  library.with([&](db::Connection& c) {
    auto tx = db::Transaction::begin(c);
    auto st = c.prepare(
        "INSERT INTO font (path, face_index, hash, source, folder_id, family, style, full_name, ps_name, license, "
        "format, weight, width, italic, variable, classification, scripts, active, starred, added) "
        "VALUES (?1, 0, ?2, 'library', 1, ?3, 'Regular', ?3, ?2, ?4, 'otf', 400, 100, 0, 0, 'Sans Serif', "
        "'[\"Latin\"]', 0, 0, 1700000000)");
    const std::string licence(1000, 'L');  // a real face row's size is mostly its licence text
    for (int i = 0; i < families; ++i) {
      st->reset();
      (void)st->bind_all((dir / "Library" / family_name(i) / "Regular.otf").string(), "PS-" + std::to_string(i),
                         family_name(i), licence);
      (void)st->step();
    }
    (void)c.execute("INSERT INTO collection (id, name, created) VALUES (1, 'Work', 0)");
    auto link = c.prepare("INSERT INTO collection_family (collection_id, family) VALUES (1, ?1)");
    for (int i = 0; i < families; i += 10) {
      link->reset();
      (void)link->bind_all(family_name(i));
      (void)link->step();
    }
    (void)tx->commit();
  });
}

// Calls a command and waits for its answer; the ms from call to answer.
double timed_call(AppHandle& app, const std::string& name, const Json& args) {
  auto answered = std::make_shared<std::promise<void>>();
  auto done = answered->get_future();
  const auto start = Clock::now();
  if (!invoke_handler(app, name, args, [answered](CommandResult) { answered->set_value(); })) return -1;
  done.wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The quick edits in turn: a star, an activation, a rename; families far from the removed ones.
double quick_edit(AppHandle& app, int n, int families) {
  const std::string family = family_name(families - 1 - (n % 50));
  switch (n % 3) {
    case 0:
      return timed_call(app, "star", {{"families", {family}}, {"on", n % 2 == 0}});
    case 1:
      return timed_call(app, "set_active", {{"families", {family}}, {"on", false}});
    default:
      return timed_call(app, "rename_group",
                        {{"kind", "collection"}, {"id", 1}, {"name", "Work " + std::to_string(n)}});
  }
}

struct Figures {
  double p50 = 0, p90 = 0, max = 0;
  std::size_t n = 0;
};

Figures figures(std::vector<double> v) {
  Figures f;
  f.n = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.p50 = v[v.size() / 2];
  f.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
  f.max = v.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: removal_bench <dir> <families> <removed>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int families = std::atoi(argv[2]);
  const int removed = std::atoi(argv[3]);
  fs::create_directories(dir / "Library");

  gbbench::BenchApp app;
  auto library = db::Db::open(dir / "library.db");
  if (!library) {
    std::fprintf(stderr, "can't open the library: %s\n", library.error().c_str());
    return 1;
  }
  std::shared_ptr<db::Db> database = std::move(*library);
  fill(*database, dir, families);
  app.manage(database);
  Paths paths;
  paths.library_dir = dir / "Library";
  paths.cache_dir = dir / "cache";
  paths.library_folder_id = 1;
  app.manage(std::make_shared<Paths>(paths));
  app.manage(std::make_shared<settings::State>(settings::Settings{}));
  app.manage<platform::FontManager>(
      std::make_shared<platform::LinuxFontManager>(platform::font_folders_from_environment()));
  // As in the application on Linux, where no font requests come: the index is read again at
  // the next look-up, not at every change.
  auto activator = std::make_shared<autoactivate::AutoActivator>();
  activator->ps_index->stop_answering();
  app.manage(activator);

  std::vector<double> idle;
  for (int n = 0; n < 45; ++n) {
    idle.push_back(quick_edit(app, n, families));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Json names = Json::array();
  for (int i = 0; i < removed; ++i) {
    std::string name = family_name(i);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(name);
  }
  std::atomic<bool> removing{true};
  std::vector<double> busy;
  std::thread edits([&] {
    for (int n = 0; removing.load(); ++n) {
      busy.push_back(quick_edit(app, n, families));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double removal = timed_call(app, "remove_families", {{"families", names}});
  removing.store(false);
  edits.join();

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
