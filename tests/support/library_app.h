#pragma once
// A headless application with a fresh library: database, managed folders, a fake font manager,
// a folder watcher over fake file events (rescans parked), the auto-activation index and the
// settings record. Commands are called through the dispatcher as the page calls them.
#include <filesystem>
#include <memory>
#include <string>

#include "autoactivate/auto_activator.h"
#include "core/command_args.h"
#include "core/paths.h"
#include "db/db.h"
#include "settings/settings.h"
#include "support/fake_file_events.h"
#include "support/fake_font_manager.h"
#include "support/test_app.h"
#include "watcher/folder_watcher.h"

namespace gbtest {

class LibraryApp {
 public:
  explicit LibraryApp(glyphbarn_lib::settings::Settings settings = {});
  ~LibraryApp();

  // Calls a command through the dispatcher and pumps the main queue until it answers.
  glyphbarn_lib::CommandResult call(const std::string& name, const glyphbarn_lib::util::json::Json& args);
  std::int64_t count(const std::string& sql);  // a single integer from the database

  TempHome home;
  TempDir tmp;
  std::filesystem::path root;  // canonical tmp
  TestApp app;
  std::shared_ptr<glyphbarn_lib::db::Db> db;
  std::shared_ptr<glyphbarn_lib::Paths> paths;
  std::shared_ptr<FakeFontManager> fm = std::make_shared<FakeFontManager>();
  std::shared_ptr<FakeFileEvents> events = std::make_shared<FakeFileEvents>();
  std::shared_ptr<glyphbarn_lib::watcher::FolderWatcher> watcher;
};

}  // namespace gbtest
