// The library scan at start and the watcher's rescan of one folder, with the folder scan
// replaced by a recorder (the scan itself has its own suite) and a fake font manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/library_hooks.h"
#include "app/setup.h"
#include "autoactivate/auto_activator.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/library_hooks.h"
#include "library/library_scan.h"
#include "platform/font_manager.h"
#include "platform/linux_font_manager.h"
#include "support/fake_file_events.h"
#include "support/fake_font_manager.h"
#include "support/library_app.h"
#include "support/private_fontconfig.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "watcher/folder_watcher.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;

namespace {

// The shared headless library, with system font folders of its own and the scan recorder.
struct ScanFixture : gbtest::LibraryApp {
  ScanFixture() {
    app.manage(std::make_shared<library::SystemFontFolders>(
        library::SystemFontFolders{{root / "sys1", root / "sys-missing", root / "sys2"}}));
    fs::create_directories(root / "sys1");
    fs::create_directories(root / "sys2");
  }

  std::string rel(const fs::path& p) const { return fs::relative(p, root).string(); }

  // The row of the folder `name` under the root, registered through the writer.
  std::int64_t folder(const std::string& name, std::string_view kind) {
    return *gbtest::in_queue([&] { return db->register_folder((root / name).string(), kind); });
  }

  // Records each scan as "<source> <folder>" and each library-changed notice since the last scan.
  library::ScanFolderFn recorder() {
    return [this](AppHandle&, std::int64_t id, const fs::path& folder, const std::string& source) {
      auto notices = app.events_named("fonts://changed").size();
      while (seen_notices < notices) {
        log.push_back("changed");
        ++seen_notices;
      }
      log.push_back(source + " " + rel(folder) + " #" + std::to_string(id));
    };
  }

  void insert(const std::string& path, const std::string& source, bool active, std::int64_t folder_id = 0) {
    auto r = gbtest::in_queue([&] {
      return db->with([&](db::Connection& c) {
        return c.execute(
            "INSERT INTO font (path, hash, source, folder_id, family, style, ps_name, active, added) "
            "VALUES (?1, 'h', ?2, ?3, 'F', 'R', ?1, ?4, 0)",
            path, source, folder_id, active ? 1 : 0);
      });
    });
    ASSERT_TRUE(r);
  }
  std::int64_t active_of(const std::string& path) {
    return *db->with([&](db::Connection& c) { return c.query_i64("SELECT active FROM font WHERE path = ?1", path); });
  }

  std::shared_ptr<autoactivate::AutoActivator> activator = app.state<autoactivate::AutoActivator>();
  std::vector<std::string> log;
  std::size_t seen_notices = 0;
};

TEST(LibraryScan, FoldersInOrderWithANoticeAfterEachGroup) {
  ScanFixture f;
  fs::create_directories(f.root / "Alpha");
  fs::create_directories(f.root / "Team");
  auto alpha = f.folder("Alpha", db::kFolderUser);
  auto beta = f.folder("Beta", db::kFolderUser);  // not there now
  auto team = f.folder("Team", db::kFolderShared);
  f.insert((f.root / "Beta" / "b.ttf").string(), "folder", true, beta);
  f.insert((f.root / "Library" / "l.ttf").string(), "library", false);

  library::scan_library(f.app, f.recorder());
  auto id = [](std::int64_t v) { return " #" + std::to_string(v); };
  auto& p = f.app.state<Paths>()->source_dirs;
  EXPECT_EQ(f.log, (std::vector<std::string>{
                       "library Library" + id(f.app.state<Paths>()->library_folder_id),
                       "fontshare Fontshare" + id(p["fontshare"].second),
                       "fontsquirrel Font Squirrel" + id(p["fontsquirrel"].second),
                       "google Google Fonts" + id(p["google"].second),
                       "changed",
                       "folder Alpha" + id(alpha),
                       "folder Team" + id(team),
                       "changed",
                       "system sys1" + id(f.folder("sys1", "system")),
                       "system sys2" + id(f.folder("sys2", "system")),
                   }));
  EXPECT_EQ(f.app.events_named("fonts://changed").size(), 3u);
  // The folder that is not there is neither scanned nor watched, and its rows stay (flagged off).
  EXPECT_EQ(f.events->calls(),
            (std::vector<std::string>{"watch " + (f.root / "Alpha").string(), "watch " + (f.root / "Team").string()}));
  EXPECT_EQ(f.active_of((f.root / "Beta" / "b.ttf").string()), 0);
  // The missing system folder got no row.
  auto systems = *f.db->list_folders(db::kFolderSystem);
  EXPECT_EQ(systems.size(), 2u);
  // The index was rebuilt from the library's rows.
  EXPECT_EQ(f.activator->ps_index->find((f.root / "Library" / "l.ttf").string()),
            (f.root / "Library" / "l.ttf").string());
}

// After the managed folders the index is built from every row; the browsed folders' pass builds
// it again only when it wrote a row, and then the index holds what it added.
TEST(LibraryScan, RebuildsTheIndexAfterTheBrowsedFoldersOnlyWhenTheyChangedTheLibrary) {
  struct Case {
    const char* name;
    bool adds;
    std::size_t rebuilds;
  };
  for (const Case& c : {Case{"a folder adds a face", true, 2}, Case{"no folder changes anything", false, 1}}) {
    SCOPED_TRACE(c.name);
    ScanFixture f;
    fs::create_directories(f.root / "Alpha");
    const auto alpha = f.folder("Alpha", db::kFolderUser);
    auto hooks = f.app.state<library::LibraryHooks>();
    std::size_t rebuilds = 0;
    hooks->faces_changed = [&rebuilds, rebuild = hooks->faces_changed](AppHandle& a) {
      ++rebuilds;
      rebuild(a);
    };
    const auto added = (f.root / "Alpha" / "a.ttf").string();
    library::scan_library(f.app, [&](AppHandle&, std::int64_t id, const fs::path&, const std::string& source) {
      if (c.adds && id == alpha) f.insert(added, source, false, id);
    });
    EXPECT_EQ(rebuilds, c.rebuilds);
    EXPECT_EQ(f.activator->ps_index->find(added), c.adds ? std::optional<std::string>(added) : std::nullopt);
    EXPECT_EQ(f.app.events_named("fonts://changed").size(), 3u);  // the page hears of each group still
  }
}

// The rows a scan wrote end up in the library file with its log emptied, so the next start's
// open and reads find no log; the reader connection, open between statements, does not keep
// them there.
TEST(LibraryScan, RowsItWroteLeaveTheLog) {
  ScanFixture f;
  ASSERT_TRUE(f.db->with_reader([](db::Connection& c) { return c.query_i64("SELECT count(*) FROM font"); }));
  library::scan_library(f.app, [&](AppHandle&, std::int64_t id, const fs::path& folder, const std::string& source) {
    if (id == f.paths->library_folder_id) f.insert((folder / "a.ttf").string(), source, false, id);
  });
  EXPECT_EQ(f.count("SELECT count(*) FROM font"), 1);
  EXPECT_EQ(fs::file_size(f.root / "library.db-wal"), 0u);
}

TEST(LibraryScan, RestoresLostRegistrationsInChunksAndFlagsMissingFilesOff) {
  ScanFixture f;
  fs::create_directories(f.root / "Library" / "many");
  std::vector<std::string> files;
  for (int i = 0; i < 450; ++i) {
    auto path = (f.root / "Library" / "many" / ("f" + std::to_string(i) + ".ttf")).string();
    std::ofstream(path) << "x";
    files.push_back(path);
  }
  gbtest::in_queue([&] {
    return f.db->with([&](db::Connection& c) {
      auto tx = db::Transaction::begin(c);
      for (const auto& path : files)
        ASSERT_TRUE(
            c.execute("INSERT INTO font (path, hash, source, family, style, ps_name, active, added) "
                      "VALUES (?1, 'h', 'library', 'F', 'R', ?1, 1, 0)",
                      path));
      ASSERT_TRUE(tx->commit());
    });
  });
  auto kept = (f.root / "Library" / "kept.ttf").string();  // still registered: left alone
  std::ofstream(kept) << "x";
  f.insert(kept, "library", true);
  f.fm->set_scope(kept, platform::kScopePersistent);
  auto gone = (f.root / "Library" / "gone.ttf").string();
  f.insert(gone, "library", true);
  auto sys = (f.root / "sys1" / "s.ttf").string();  // system faces are never registered
  std::ofstream(sys) << "x";
  f.insert(sys, "system", true);
  auto inactive = (f.root / "Library" / "off.ttf").string();
  std::ofstream(inactive) << "x";
  f.insert(inactive, "library", false);

  library::scan_library(f.app, [](AppHandle&, std::int64_t, const fs::path&, const std::string&) {});
  auto calls = f.fm->calls();
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> registered;
  for (const auto& c : calls) {
    EXPECT_EQ(c.op, "register");
    EXPECT_EQ(c.scope, platform::kScopePersistent);
    registered.insert(registered.end(), c.paths.begin(), c.paths.end());
  }
  EXPECT_EQ(calls[0].paths.size(), 200u);
  EXPECT_EQ(calls[1].paths.size(), 200u);
  EXPECT_EQ(calls[2].paths.size(), 50u);
  std::sort(registered.begin(), registered.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(registered, files);
  EXPECT_EQ(f.active_of(gone), 0);
  EXPECT_EQ(f.active_of(kept), 1);
  EXPECT_EQ(f.active_of(files[0]), 1);
  EXPECT_EQ(f.active_of(sys), 1);
}

TEST(WatchedRescan, ScansWithTheFoldersOwnSourceUnlessItIsGone) {
  ScanFixture f;
  fs::create_directories(f.root / "User");
  fs::create_directories(f.root / "Shared");
  auto paths = f.app.state<Paths>();
  struct Case {
    std::int64_t id;
    std::string expect;
  };
  const Case cases[] = {
      {f.folder("User", db::kFolderUser), "folder User"},
      {f.folder("Shared", db::kFolderShared), "folder Shared"},
      {f.folder("sys1", db::kFolderSystem), "system sys1"},
      {paths->library_folder_id, "library Library"},
      {paths->source_dirs["google"].second, "google Google Fonts"},
      {f.folder("Ejected", db::kFolderUser), ""},  // not there
      {987654, ""},                                // no such row
  };
  for (const auto& c : cases) {
    f.log.clear();
    f.app.clear_events();
    f.seen_notices = 0;
    watcher::rescan_watched_folder(f.app, c.id, f.recorder());
    if (c.expect.empty()) {
      EXPECT_TRUE(f.log.empty()) << c.id;
      EXPECT_TRUE(f.app.events().empty()) << c.id;
    } else {
      EXPECT_EQ(f.log, std::vector<std::string>{c.expect + " #" + std::to_string(c.id)});
      EXPECT_EQ(f.app.events_named("fonts://changed").size(), 1u) << c.expect;
    }
  }
}

}  // namespace

namespace {

std::int64_t rows_at(db::Db& db, const std::string& path) {
  return *db.with([&](db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM font WHERE path = ?1", path); });
}

// A start under a temporary HOME indexes a user folder registered beforehand; a font copied in
// later appears after the quiet period, and one deleted disappears.
TEST(LibrarySync, StartIndexesAUserFolderThenFollowsItsChanges) {
  gbtest::TempHome home;
  auto data_dir = home.data() / "de.quillworkstudio.glyphbarn";
  fs::create_directories(data_dir);
  auto folder = fs::canonical(home.root()) / "My Fonts";
  fs::create_directories(folder);
  {
    auto db = *db::Db::open(data_dir / "library.db");
    ASSERT_TRUE(gbtest::in_queue([&] { return db->register_folder(folder.string(), db::kFolderUser); }));
  }
  fs::copy_file(gbtest::fixture("fonts/class8_sans.ttf"), folder / "sans.ttf");
  fs::copy_file(gbtest::fixture("fonts/class3_serif.ttf"), folder / "serif.ttf");

  gbtest::TestApp app;
  app.manage(std::make_shared<library::SystemFontFolders>());
  app.manage<platform::FontManager>(std::make_shared<gbtest::FakeFontManager>());
  ASSERT_TRUE(setup_app(app));
  auto db = app.state<db::Db>();
  // The start-up scan is over after its third notice.
  ASSERT_TRUE(app.pump_until([&] { return app.events_named("fonts://changed").size() >= 3; }));
  EXPECT_EQ(rows_at(*db, (folder / "sans.ttf").string()), 1);
  EXPECT_EQ(rows_at(*db, (folder / "serif.ttf").string()), 1);

  fs::copy_file(gbtest::fixture("fonts/class5_slab.ttf"), folder / "slab.ttf");
  EXPECT_TRUE(app.pump_until([&] { return rows_at(*db, (folder / "slab.ttf").string()) == 1; }));
  fs::remove(folder / "sans.ttf");
  EXPECT_TRUE(app.pump_until([&] { return rows_at(*db, (folder / "sans.ttf").string()) == 0; }));
  EXPECT_EQ(rows_at(*db, (folder / "serif.ttf").string()), 1);
  app.state<watcher::FolderWatcher>()->stop();
}

// An active font deleted from a watched folder is withdrawn from the font manager by the rescan
// that removes its rows, so other applications lose it at once: through the fake, and through
// the Linux layer as fontconfig lists it (its hard link would otherwise keep the file alive).
TEST(LibrarySync, DeletedActiveFontIsWithdrawnByTheRescan) {
  for (bool layer : {false, true}) {
    SCOPED_TRACE(layer ? "Linux layer" : "fake font manager");
    gbtest::TempHome home;
    auto data_dir = home.data() / "de.quillworkstudio.glyphbarn";
    fs::create_directories(data_dir);
    auto folder = fs::canonical(home.root()) / "My Fonts";
    fs::create_directories(folder);
    {
      auto db = *db::Db::open(data_dir / "library.db");
      ASSERT_TRUE(gbtest::in_queue([&] { return db->register_folder(folder.string(), db::kFolderUser); }));
    }
    const fs::path gone = folder / "sans.ttf", kept = folder / "serif.ttf";
    fs::copy_file(gbtest::fixture("fonts/class8_sans.ttf"), gone);
    fs::copy_file(gbtest::fixture("fonts/class3_serif.ttf"), kept);

    const auto folders = platform::font_folders_from_environment();
    auto entry = [&](const fs::path& p) {
      return folders.persistent / platform::LinuxFontManager::bucket_of(p.string()) /
             platform::LinuxFontManager::entry_name_of(p.string());
    };
    auto fake = std::make_shared<gbtest::FakeFontManager>();
    auto held = [&](const fs::path& p) {
      return layer ? fs::exists(fs::symlink_status(entry(p))) : fake->scope(p.string()) != platform::kScopeNone;
    };
    gbtest::PrivateFontconfig fontconfig(home.root(), folders, home.cache());
    const bool fc = layer && gbtest::PrivateFontconfig::available();

    gbtest::TestApp app;
    app.manage(std::make_shared<library::SystemFontFolders>());
    if (!layer) app.manage<platform::FontManager>(fake);
    ASSERT_TRUE(setup_app(app));
    auto db = app.state<db::Db>();
    ASSERT_TRUE(app.pump_until([&] { return app.events_named("fonts://changed").size() >= 3; }));
    ASSERT_EQ(gbtest::in_queue([&] { return library::activate_families(app, {"Fixture"}, true); }).value_or(99), 0u);
    ASSERT_TRUE(held(gone));
    ASSERT_TRUE(held(kept));
    if (fc) {
      std::string listed = gbtest::PrivateFontconfig::listed();
      EXPECT_NE(listed.find(entry(gone).string()), std::string::npos) << listed;
    }

    fs::remove(gone);
    EXPECT_TRUE(app.pump_until([&] { return rows_at(*db, gone.string()) == 0 && !held(gone); }));
    EXPECT_TRUE(held(kept));
    EXPECT_EQ(rows_at(*db, kept.string()), 1);
    if (fc) {
      std::string listed = gbtest::PrivateFontconfig::listed();
      EXPECT_EQ(listed.find(entry(gone).string()), std::string::npos) << listed;
      EXPECT_NE(listed.find(entry(kept).string()), std::string::npos) << listed;
    }
    app.state<watcher::FolderWatcher>()->stop();
  }
}

}  // namespace
