// The set-up hook, headless: folders, database, folder rows and shared state.
#include "app/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <vector>

#include "autoactivate/enabled_flag.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/library_scan.h"
#include "platform/linux_font_manager.h"
#include "settings/settings.h"
#include "support/test_app.h"
#include "support/writer_queue.h"

namespace fs = std::filesystem;
namespace db = glyphbarn_lib::db;
using glyphbarn_lib::Paths;

namespace {

const char* const kId = "de.quillworkstudio.glyphbarn";

// The migration thread runs detached: wait until it has set the version so it is done with the
// handle before the test's handle goes away.
void wait_for_migration(gbtest::TestApp& app) {
  // Polls until the migration has set user_version to 1. A version that cannot be read counts as
  // 0, so polling goes on.
  auto database = app.state<db::Db>();
  ASSERT_TRUE(app.pump_until([&] {
    return database->with([](db::Connection& c) { return c.query_i64("PRAGMA user_version").value_or(0) == 1; });
  }));
}

// The start-up scan would index the machine's own font folders; tests leave them out.
void keep_system_folders_out(gbtest::TestApp& app) {
  // A SystemFontFolders state managed before setup_app keeps the start-up scan away from the real
  // system folders.
  app.manage(std::make_shared<glyphbarn_lib::library::SystemFontFolders>());
}

// The folder rows of kind "library", as stored in the database.
std::vector<db::FolderInfo> library_folders(gbtest::TestApp& app) {
  return app.state<db::Db>()->list_folders("library").value();
}

}  // namespace

TEST(Setup, FreshStartThenSecondStartReusesEverything) {
  gbtest::TempHome home;
  fs::path data = home.data() / kId;
  std::map<std::string, std::int64_t> first_ids;
  {
    std::ofstream(home.config() / kId / "settings.json") << "";
    fs::create_directories(home.config() / kId);
    // The saved autoActivate false must reach both the settings state and the EnabledFlag after
    // setup.
    std::ofstream(home.config() / kId / "settings.json") << R"({"autoActivate": false})";
    gbtest::TestApp app;
    keep_system_folders_out(app);
    auto r = glyphbarn_lib::setup_app(app);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    wait_for_migration(app);
    for (const char* folder : {"Library", "Google Fonts", "Fontshare", "Font Squirrel"})
      EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    EXPECT_TRUE(fs::is_directory(home.cache() / kId));
    EXPECT_TRUE(fs::is_regular_file(data / "library.db"));

    auto folders = library_folders(app);
    // One row for the library folder and one for each download source, four in all.
    ASSERT_EQ(folders.size(), 4u);
    std::vector<std::string> names;
    for (const auto& f : folders) {
      names.push_back(f.name);
      first_ids[f.path] = f.id;
      EXPECT_EQ(f.kind, "library");
    }
    // The rows come back sorted by name, not in the order they were created.
    EXPECT_EQ(names, (std::vector<std::string>{"Font Squirrel", "Fontshare", "Google Fonts", "Library"}));

    // Paths ties each source key to its folder and that folder's row id, both checked against the
    // rows listed above.
    auto paths = app.state<Paths>();
    EXPECT_EQ(paths->library_dir, data / "Library");
    EXPECT_EQ(paths->cache_dir, home.cache() / kId);
    EXPECT_EQ(paths->library_folder_id, first_ids[(data / "Library").string()]);
    ASSERT_EQ(paths->source_dirs.size(), 3u);
    EXPECT_EQ(paths->source_dirs.at("google").first, data / "Google Fonts");
    EXPECT_EQ(paths->source_dirs.at("fontshare").second, first_ids[(data / "Fontshare").string()]);
    EXPECT_EQ(paths->source_dirs.at("fontsquirrel").first, data / "Font Squirrel");

    EXPECT_FALSE(app.state<glyphbarn_lib::settings::State>()->snapshot().auto_activate);
    EXPECT_FALSE(app.state<glyphbarn_lib::autoactivate::EnabledFlag>()->on.load());
    // The squash function is registered on the connection.
    app.state<db::Db>()->with([](db::Connection& c) {
      auto st = c.prepare("SELECT squash('A b')");
      ASSERT_TRUE(st.has_value());
      ASSERT_TRUE(st->step().value());
      // As the example shows, 'A b' becomes 'ab': the space is dropped and the capital is lowered.
      EXPECT_EQ(st->column_text(0), "ab");
    });
  }
  {
    // A second start on the same home must reuse the rows with their ids and add none; the count
    // with no kind filter is still four.
    gbtest::TestApp app;
    keep_system_folders_out(app);
    ASSERT_TRUE(glyphbarn_lib::setup_app(app).has_value());
    wait_for_migration(app);
    auto folders = library_folders(app);
    ASSERT_EQ(folders.size(), 4u);
    for (const auto& f : folders) EXPECT_EQ(f.id, first_ids.at(f.path)) << f.path;
    EXPECT_EQ(app.state<db::Db>()->list_folders(std::nullopt).value().size(), 4u);
  }
}

TEST(Setup, StartRemovesTemporariesLeftByAStoppedImport) {
  gbtest::TempHome home;
  fs::path data = home.data() / kId;
  // Creates the file and backdates its modification time by the given age.
  auto plant = [](const fs::path& p, std::chrono::minutes age) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "half a font";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  };
  const fs::path young = data / "Library" / "Inter" / ".Inter.1111111111111111.tmp";
  const fs::path old_library = data / "Library" / "Inter" / ".Inter.0123456789abcdef.tmp";
  const fs::path old_download = data / "Google Fonts" / "Roboto" / ".Roboto.fedcba9876543210.tmp";
  // Ten minutes old against ninety: only the older temporaries are removed, so the sweep decides
  // by age and the cut-off lies between the two.
  plant(young, std::chrono::minutes(10));
  plant(old_library, std::chrono::minutes(90));
  plant(old_download, std::chrono::minutes(90));

  gbtest::TestApp app;
  keep_system_folders_out(app);
  ASSERT_TRUE(glyphbarn_lib::setup_app(app).has_value());
  wait_for_migration(app);
  // The download folders are swept after the library folder.
  EXPECT_TRUE(app.pump_until([&] { return !fs::exists(old_download); }));
  EXPECT_FALSE(fs::exists(old_library));
  EXPECT_TRUE(fs::exists(young)) << "a young one may be another instance's store";
}

TEST(Setup, DataFolderThatIsAFileFailsWithTheSystemText) {
  gbtest::TempHome home;
  fs::create_directories(home.data());
  // A regular file in place of the data folder fails setup with the OS text and the path, and
  // neither Db nor Paths is managed afterwards.
  std::ofstream(home.data() / kId) << "not a folder";
  gbtest::TestApp app;
  keep_system_folders_out(app);
  auto r = glyphbarn_lib::setup_app(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Not a directory (os error 20)");
  EXPECT_EQ(r.error().path, (home.data() / kId).string());
  EXPECT_EQ(app.try_state<db::Db>(), nullptr);
  EXPECT_EQ(app.try_state<Paths>(), nullptr);
}

// Keeps the permission and special bits; a failed stat is recorded as a test failure.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The data folder and the library hold licence records: made by the start, only their user may
// read them (the database's -wal and -shm files as well); made before, they keep their modes.
TEST(Setup, NewDataFolderAndDatabaseArePrivateExistingOnesKeepTheirModes) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    gbtest::TempHome home;
    const fs::path data = home.data() / kId;
    if (existing) {
      fs::create_directories(data);
      ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
      // Opening the database here creates the file before setup, and only the -wal and -shm files
      // that exist are set to 0644. After setup, all three must exist.
      ASSERT_TRUE(db::Db::open(data / "library.db").has_value());
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = data / (std::string("library.db") + suffix);
        if (fs::exists(file)) {
          ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
      }
    }
    gbtest::TestApp app;
    keep_system_folders_out(app);
    ASSERT_TRUE(glyphbarn_lib::setup_app(app).has_value());
    wait_for_migration(app);
    // A new folder and new files get owner-only modes, 0700 and 0600; ones that existed before
    // keep 0755 and 0644.
    EXPECT_EQ(mode_of(data), existing ? 0755u : 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = data / (std::string("library.db") + suffix);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(mode_of(file), existing ? 0644u : 0600u) << file;
    }
  }
}

// A damaged database fails the start with SQLite's text and the file's path, and the file
// stays exactly as it was.
TEST(Setup, DamagedDatabaseIsNamedAndKept) {
  gbtest::TempHome home;
  const fs::path data = home.data() / kId;
  fs::create_directories(data);
  // 8192 bytes of one repeated value, which SQLite rejects as not a database.
  const std::string damaged(8192, '\x5a');
  std::ofstream(data / "library.db", std::ios::binary) << damaged;
  gbtest::TestApp app;
  keep_system_folders_out(app);
  auto r = glyphbarn_lib::setup_app(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "file is not a database");
  EXPECT_EQ(r.error().path, (data / "library.db").string());
  // No Db is managed after the failure, and the bytes read back must match exactly, so setup
  // neither repaired nor replaced the file.
  EXPECT_EQ(app.try_state<db::Db>(), nullptr);
  std::ifstream in(data / "library.db", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

TEST(Setup, XdgVariablesEmptyOrRelativeFallBackToHome) {
  gbtest::TempHome home;
  // An empty XDG_DATA_HOME and a relative XDG_CONFIG_HOME are both ignored in favour of the
  // defaults under the home folder.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(glyphbarn_lib::app_data_dir().value(), home.root() / ".local/share" / kId);
  EXPECT_EQ(glyphbarn_lib::app_config_dir().value(), home.root() / ".config" / kId);
  EXPECT_EQ(glyphbarn_lib::app_cache_dir().value(), home.cache() / kId);
}

// The start sweeps the registrations the library does not hold active: a file registered but
// flagged off (a write that failed after registering), one with no row at all; the active one
// stays.
TEST(Setup, StartWithdrawsRegistrationsTheLibraryDoesNotHoldActive) {
  gbtest::TempHome home;
  gbtest::TempDir files;
  // An active flag of 1 or 0 is stored in the row; -1 means the file gets no row at all.
  std::map<std::string, int> rows;  // path -> active flag; -1: no row
  std::vector<std::string> paths;
  for (auto [name, active] : {std::pair{"Active.ttf", 1}, {"Inactive.ttf", 0}, {"NoRow.ttf", -1}}) {
    std::string p = (files.path() / name).string();
    fs::copy_file(gbtest::fixture("fonts/class8_sans.ttf"), p);
    rows[p] = active;
    paths.push_back(p);
  }
  {
    namespace pf = glyphbarn_lib::platform;
    pf::LinuxFontManager layer(pf::font_folders_from_environment());
    // All three files are registered with persistent scope before setup, and the call must return
    // an empty result.
    ASSERT_TRUE(gbtest::in_queue([&] { return layer.register_fonts(paths, pf::kScopePersistent); }).empty());
    fs::create_directories(home.data() / kId);
    auto database = *db::Db::open(home.data() / kId / "library.db");
    // Rows are inserted directly into font with the flag from the map; the other columns hold
    // fixed values.
    for (const auto& [p, active] : rows) {
      if (active < 0) continue;
      ASSERT_TRUE(gbtest::in_queue([&] {
        return database->with([&](db::Connection& c) {
          return c.execute(
              "INSERT INTO font (path, hash, source, folder_id, family, style, ps_name, active, added) "
              "VALUES (?1, 'h', 'folder', 0, 'F', 'R', ?1, ?2, 0)",
              p, active);
        });
      }));
    }
  }
  gbtest::TestApp app;
  keep_system_folders_out(app);
  ASSERT_TRUE(glyphbarn_lib::setup_app(app).has_value());
  wait_for_migration(app);
  // After setup, only the active row's file keeps its persistent registration; the inactive and
  // row-less ones are withdrawn to none.
  auto fm = app.state<glyphbarn_lib::platform::FontManager>();
  EXPECT_EQ(fm->scope_of(paths[0]), glyphbarn_lib::platform::kScopePersistent);
  EXPECT_EQ(fm->scope_of(paths[1]), glyphbarn_lib::platform::kScopeNone);
  EXPECT_EQ(fm->scope_of(paths[2]), glyphbarn_lib::platform::kScopeNone);
  // Nothing of the withdrawn ones is left for fontconfig to read.
  std::size_t entries = 0;
  // Counts the files under this font folder, leaving out names that start with a dot; only the
  // active font's file may remain.
  for (const auto& e : fs::recursive_directory_iterator(home.data() / "fonts" / "Glyphbarn"))
    if (!e.is_directory() && e.path().filename().string().front() != '.') ++entries;
  EXPECT_EQ(entries, 1u);
}
