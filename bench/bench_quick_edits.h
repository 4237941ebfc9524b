#pragma once
// The quick edits of the page (a star, an activation, a collection rename) timed from call to
// answer through the dispatcher, and the library they run on: shared by the drivers that time
// them beside a long job (removal_bench, quick_edits_bench).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "autoactivate/auto_activator.h"
#include "bench_app.h"
#include "bench_queue.h"
#include "core/paths.h"
#include "db/db.h"
#include "platform/linux_font_manager.h"
#include "settings/settings.h"
#include "util/json.h"

namespace gbbench {

// Numbered with six digits, so the list's order is the numbers' order.
inline std::string family_name(int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", i);
  return std::string("Removal Family ") + digits;
}

// A face's PostScript name follows its family's, as in real fonts.
inline std::string ps_name_of(int i) {
  std::string name = family_name(i);
  std::erase(name, ' ');
  return name + "-Regular";
}

// A content hash as the library stores one: 64 hex digits spread evenly, so the removed faces'
// hashes land all over the hash index at every library size, as real ones do.
inline std::string content_hash_of(int i) {
  std::uint64_t x = static_cast<std::uint64_t>(i) + 0x9E3779B97F4A7C15ULL;
  std::string out;
  for (int word = 0; word < 4; ++word) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(x));
    out += hex;
  }
  return out;
}

// The managed folder (id 1) and <families> families of one face each in it, a tenth of them in
// collection 1 ("Work"); the faces of `on_disk` (a family's index -> its file's bytes, or empty)
// get their file written.
inline void fill_library(glyphbarn_lib::db::Db& library, const std::filesystem::path& dir, int families,
                         const std::function<std::string(int)>& on_disk = {}) {
  namespace db = glyphbarn_lib::db;
  gbbench::in_writer_queue([&] {
    return library.with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      // The managed folder's row, so that a folder added later gets an id of its own.
      (void)c.execute("INSERT OR IGNORE INTO folder (id, path, kind, name) VALUES (1, ?1, 'library', 'Library')",
                      (dir / "Library").string());
      auto st = c.prepare(
          "INSERT INTO font (path, face_index, hash, source, folder_id, family, style, full_name, ps_name, license, "
          "format, weight, width, italic, variable, classification, scripts, active, starred, added) "
          "VALUES (?1, 0, ?2, 'library', 1, ?3, 'Regular', ?3, ?5, ?4, 'otf', 400, 100, 0, 0, 'Sans Serif', "
          "'[\"Latin\"]', 0, 0, 1700000000)");
      const std::string licence(1000, 'L');  // a real face row's size is mostly its licence text
      for (int i = 0; i < families; ++i) {
        const auto path = dir / "Library" / family_name(i) / "Regular.otf";
        if (on_disk) {
          if (std::string bytes = on_disk(i); !bytes.empty()) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
          }
        }
        st->reset();
        (void)st->bind_all(path.string(), content_hash_of(i), family_name(i), licence, ps_name_of(i));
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
  });
  // As a library at rest: its log copied into the file.
  (void)library.checkpoint_log();
}

// The services the commands use, as the application on Linux has them; the database at
// <dir>/library.db, the managed folder <dir>/Library.
inline std::shared_ptr<glyphbarn_lib::db::Db> set_up(BenchApp& app, const std::filesystem::path& dir) {
  using namespace glyphbarn_lib;
  std::filesystem::create_directories(dir / "Library");
  auto library = db::Db::open(dir / "library.db");
  if (!library) return nullptr;
  std::shared_ptr<db::Db> database = std::move(*library);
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
  return database;
}

// Calls a command and waits for its answer: the ms from call to answer (-1 for an unknown
// command); `error` gets a failure's text, `answer` the answer.
inline double timed_call(glyphbarn_lib::AppHandle& app, const std::string& name,
                         const glyphbarn_lib::util::json::Json& args, std::string* error = nullptr,
                         std::string* answer = nullptr) {
  using Clock = std::chrono::steady_clock;
  auto answered = std::make_shared<std::promise<glyphbarn_lib::CommandResult>>();
  auto done = answered->get_future();
  const auto start = Clock::now();
  if (!glyphbarn_lib::invoke_handler(app, name, args,
                                     [answered](glyphbarn_lib::CommandResult r) { answered->set_value(std::move(r)); }))
    return -1;
  auto result = done.get();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!result && error) *error = result.error();
  if (result && answer) *answer = *result;
  return ms;
}

// The quick edits in turn: a star, an activation, a rename; on the last 50 families.
inline double quick_edit(glyphbarn_lib::AppHandle& app, int n, int families) {
  using glyphbarn_lib::util::json::Json;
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

inline Figures figures(std::vector<double> v) {
  Figures f;
  f.n = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.p50 = v[v.size() / 2];
  f.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
  f.max = v.back();
  return f;
}

// 45 quick edits one every 20 ms with nothing else running.
inline std::vector<double> idle_edits(glyphbarn_lib::AppHandle& app, int families) {
  std::vector<double> idle;
  for (int n = 0; n < 45; ++n) {
    idle.push_back(quick_edit(app, n, families));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return idle;
}

// Runs `job` (which answers its own ms) while quick edits go on every 20 ms; their times.
inline std::vector<double> edits_during(glyphbarn_lib::AppHandle& app, int families, const std::function<void()>& job) {
  std::atomic<bool> running{true};
  std::vector<double> busy;
  std::thread edits([&] {
    for (int n = 0; running.load(); ++n) {
      busy.push_back(quick_edit(app, n, families));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  job();
  running.store(false);
  edits.join();
  return busy;
}

}  // namespace gbbench
