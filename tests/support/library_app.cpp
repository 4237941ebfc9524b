/*
 * Builds a headless application over a fresh temporary library and gives tests two ways in:
 * commands through the dispatcher and integer queries on the database. The constructor opens the
 * database and registers the library folder and three source folders through the library writer.
 * It then manages paths, settings, the fakes and the auto-activator, connects the library hooks,
 * and starts the watcher last.
 */
#include "support/library_app.h"
#include "app/library_hooks.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/dispatch.h"
#include "library/writer.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;

namespace gbtest {

// root is the canonical temporary path, so the folder paths registered below carry no symlinks.
LibraryApp::LibraryApp(settings::Settings settings) : root(fs::canonical(tmp.path())) {
  db = *db::Db::open(root / "library.db");
  app.manage(db);
  Paths p;
  p.library_dir = root / "Library";
  p.cache_dir = root / "cache";
  fs::create_directories(p.library_dir);
  auto& writer = library::writer_of(app);
  auto register_folder = [&](const fs::path& folder) {
    // Registering a folder is a database write, so it runs in the writer's queue; the returned id
    // is dereferenced directly.
    return *writer.run([&] { return db->register_folder(folder.string(), db::kFolderLibrary); });
  };
  p.library_folder_id = register_folder(p.library_dir);
  for (auto [id, name] :
       {std::pair{"google", "Google Fonts"}, {"fontshare", "Fontshare"}, {"fontsquirrel", "Font Squirrel"}}) {
    fs::create_directories(root / name);
    p.source_dirs[id] = {root / name, register_folder(root / name)};
  }
  paths = std::make_shared<Paths>(p);
  app.manage(paths);
  app.manage(std::make_shared<settings::State>(settings));
  app.manage<platform::FontManager>(fm);
  app.manage<platform::FileEvents>(events);
  app.manage(std::make_shared<autoactivate::AutoActivator>());
  glyphbarn_lib::connect_library_hooks(app);
  watcher::WatcherOptions options;
  options.quiet = std::chrono::hours(1);
  // The rescan callback does nothing, which keeps the watcher's rescans parked during a test.
  options.rescan = [](AppHandle&, std::int64_t) {};
  watcher = watcher::start_folder_watcher(app, options);
  app.manage(watcher);
}

LibraryApp::~LibraryApp() { watcher->stop(); }

CommandResult LibraryApp::call(const std::string& name, const util::json::Json& args) {
  std::optional<CommandResult> answer;
  EXPECT_TRUE(invoke_handler(app, name, args, [&](CommandResult r) { answer = std::move(r); }));
  // Drains the main queue, where the answer callback runs, until answer is set or pump_until's
  // timeout passes.
  app.pump_until([&] { return answer.has_value(); });
  EXPECT_TRUE(answer.has_value()) << name;
  // When no answer came, the test has already failed above, and the caller still gets an error
  // result.
  return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
}

std::int64_t LibraryApp::count(const std::string& sql) {
  auto r = db->with([&](db::Connection& c) { return c.query_i64(sql); });
  EXPECT_TRUE(r.has_value()) << sql;
  // -1 marks a failed query.
  return r ? *r : -1;
}

}  // namespace gbtest
