// Removing families in parts. Every family has three faces, one family lies across the 100th
// face (where parts of 100 faces in file order cut one) and every family is in a collection and
// a tag. A part that fails, a quit or a kill at any moment leaves each family whole (its faces,
// files and links) or gone (none of them), also after the next start; a part deletes only the
// rows it read; and a quit that withdraws the active fonts leaves none registered once the next
// start is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "app/exit_handling.h"
#include "app/setup.h"
#include "core/paths.h"
#include "db/db.h"
#include "db/query.h"
#include "library/family_removal.h"
#include "library/library_scan.h"
#include "library/writer.h"
#include "platform/system_env.h"
#include "settings/settings.h"
#include "support/fake_font_manager.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/test_app.h"
#include "util/json.h"
#include "watcher/folder_watcher.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kFaces = 3;      // files of every family, one face each
constexpr int kFamilies = 40;  // the 34th holds the 100th, 101st and 102nd faces
constexpr int kRemoved = 38;   // the first 38 are removed, the last two stay
// Parts end at a family's edge: the first holds 33 families (99 faces), the second the rest.
constexpr int kFirstPart = static_cast<int>(library::kRemovalPartFaces) / kFaces;

std::string family_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "R%04d", i % 10000);
  return buf;
}

std::vector<std::string> names(int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) out.push_back(family_name(i));
  return out;
}

// The font files of `count` families in `dir`, each file with bytes of its own.
std::vector<std::string> make_families(const fs::path& dir, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < kFaces; ++k) {
      const fs::path p = dir / (family_name(i) + "-" + std::to_string(k) + ".ttf");
      gbtest::write_bytes(p, gbtest::font_named(family_name(i)) + std::string(static_cast<std::size_t>(k) + 1, '\0'));
      out.push_back(p.string());
    }
  return out;
}

std::int64_t count(db::Db& db, const std::string& sql, const std::string& family) {
  return db.with([&](db::Connection& c) { return c.query_i64(sql, family); }).value_or(-1);
}

struct Outcome {
  std::vector<std::string> cut;   // families neither whole nor gone, with what is left of them
  std::vector<std::string> gone;  // families with nothing left
};

// What is left of each family: its face rows, its links and (with `stored`) its files in the
// managed folder. Whole is every face, both links and every file; gone is none of them.
Outcome outcome(db::Db& db, const fs::path& library, bool stored = true) {
  Outcome out;
  for (const auto& family : names(0, kFamilies)) {
    const std::int64_t faces = count(db, "SELECT COUNT(*) FROM font WHERE family = ?1", family);
    const std::int64_t links = count(db, "SELECT COUNT(*) FROM collection_family WHERE family = ?1", family) +
                               count(db, "SELECT COUNT(*) FROM tag_family WHERE family = ?1", family);
    std::int64_t files = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(library / family, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      ++files;
    if (!stored) files = faces;
    if (faces == 0 && links == 0 && files == 0) {
      out.gone.push_back(family);
    } else if (faces != kFaces || links != 2 || files != kFaces) {
      out.cut.push_back(family + ": " + std::to_string(faces) + " faces, " + std::to_string(links) + " links, " +
                        std::to_string(files) + " files");
    }
  }
  return out;
}

// Each family whole or gone: the first `gone` gone, the others whole.
void expect_whole_or_gone(db::Db& db, const fs::path& library, int gone, bool stored = true) {
  const Outcome o = outcome(db, library, stored);
  EXPECT_EQ(o.cut, std::vector<std::string>{}) << "families left in part";
  EXPECT_EQ(o.gone, names(0, gone));
}

// A collection and a tag holding every family.
void link_all(const std::function<CommandResult(const std::string&, const Json&)>& call) {
  for (const char* kind : {"collection", "tag"}) {
    auto id = call("create_group", Json{{"kind", kind}, {"name", "All"}, {"color", nullptr}});
    ASSERT_TRUE(id) << id.error();
    auto linked = call("link_group",
                       Json{{"kind", kind}, {"id", std::stoll(*id)}, {"families", names(0, kFamilies)}, {"on", true}});
    ASSERT_TRUE(linked) << linked.error();
  }
}

// One run of the application on the library of the temporary HOME: the real set-up with a fake
// font manager, no system folders, and optionally an Env of the test's.
class Session {
 public:
  explicit Session(std::shared_ptr<gbtest::FakeFontManager> fm, std::shared_ptr<util::Env> env = nullptr) : fm(fm) {
    app.manage(std::make_shared<library::SystemFontFolders>());
    app.manage<platform::FontManager>(fm);
    if (env) app.manage<util::Env>(env);
    auto r = setup_app(app);
    started = r.has_value();
    EXPECT_TRUE(started) << (r ? "" : r.error().text);
    if (!started) return;
    // The start's scan is over after its third notice, the migration once it set the version.
    EXPECT_TRUE(app.pump_until([&] {
      return app.events_named("fonts://changed").size() >= 3 &&
             db().with([](db::Connection& c) { return c.query_i64("PRAGMA user_version").value_or(0) == 1; });
    }));
  }
  ~Session() {
    if (started) app.state<watcher::FolderWatcher>()->stop();
    app.drain();
  }
  db::Db& db() { return *app.state<db::Db>(); }
  const fs::path& library() { return app.state<Paths>()->library_dir; }
  CommandResult call(const std::string& name, const Json& args) {
    std::optional<CommandResult> answer;
    EXPECT_TRUE(invoke_handler(app, name, args, [&](CommandResult r) { answer = std::move(r); }));
    app.pump_until([&] { return answer.has_value(); }, std::chrono::seconds(60));
    return answer ? *answer : CommandResult(std::unexpected(std::string("no answer")));
  }
  // One more scan of every folder after the start's, so that whatever lies on disk is listed.
  void scan_again() { library::scan_library(app); }

  gbtest::TestApp app;
  std::shared_ptr<gbtest::FakeFontManager> fm;
  bool started = false;
};

// An Env that keeps a copy of the data folder, as a kill would leave it, just before the
// removal deletes its n-th stored font file, for each n asked.
class KillPoints : public gbtest::FaultyEnv {
 public:
  KillPoints(fs::path data, fs::path copies, std::set<int> at)
      : FaultyEnv(platform::system_env()), data_(std::move(data)), copies_(std::move(copies)), at_(std::move(at)) {}
  int remove(const fs::path& path) override {
    if (armed && path.extension() == ".ttf" && path.native().starts_with((data_ / "Library").native()))
      if (const int n = ++removed_; at_.contains(n)) {
        copy_files(data_, copies_ / std::to_string(n));
      }
    return FaultyEnv::remove(path);
  }
  std::atomic<bool> armed{false};

  // The folders and regular files under `from` (the database's index of its log is rebuilt from
  // the log by the next open).
  static void copy_files(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
      const fs::path there = to / fs::relative(entry.path(), from);
      if (entry.is_directory())
        fs::create_directories(there);
      else if (entry.is_regular_file() && entry.path().filename() != "library.db-shm")
        fs::copy_file(entry.path(), there);
    }
  }

 private:
  fs::path data_, copies_;
  std::set<int> at_;
  std::atomic<int> removed_{0};
};

// A part refused by the database (as a full disk refuses it) leaves the families of the parts
// before it gone with their links and files, and those of its own and later parts whole with
// theirs.
TEST(FamilyRemoval, AFailedPartLeavesEveryFamilyWholeOrGone) {
  gbtest::LibraryApp lib;
  auto imported = lib.call("import_paths", Json{{"paths", make_families(lib.root / "incoming", kFamilies)}});
  ASSERT_TRUE(imported) << imported.error();
  link_all([&](const std::string& name, const Json& args) { return lib.call(name, args); });
  expect_whole_or_gone(*lib.db, lib.paths->library_dir, 0);

  const std::string refused = family_name(kFirstPart + 2);
  lib.db->with([&](db::Connection& c) {
    ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER refuse BEFORE DELETE ON font WHEN OLD.family = '" + refused +
                                "' BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
  });
  auto removed = lib.call("remove_families", Json{{"families", names(0, kRemoved)}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "deletion refused");
  expect_whole_or_gone(*lib.db, lib.paths->library_dir, kFirstPart);

  // What the failed part left is held no more: removed again, it goes.
  lib.db->with([](db::Connection& c) { ASSERT_TRUE(c.execute_batch("DROP TRIGGER temp.refuse")); });
  auto again = lib.call("remove_families", Json{{"families", names(0, kRemoved)}});
  ASSERT_TRUE(again) << again.error();
  expect_whole_or_gone(*lib.db, lib.paths->library_dir, kRemoved);
}

// The application ends during a removal (a quit while fonts stay active waits for nothing; a
// kill): the next start, its scan included, finds each family whole or gone with its links,
// and no file of a removed family left in the library.
TEST(FamilyRemoval, AQuitOrAKillDuringARemovalLeavesEachFamilyWholeOrGoneAtTheNextStart) {
  struct Case {
    int kill_before;  // the stored file the removal was about to delete
    int gone;         // families gone at the next start
    const char* name;
  };
  const Case cases[] = {
      {1, kFirstPart, "right after the first part's commit"},
      {2, kFirstPart, "after the first file of the first part"},
      {kFirstPart * kFaces + 2, kRemoved, "in the second part, after one file of the family across 100 faces"},
  };
  gbtest::TempHome home;
  const fs::path data = app_data_dir().value();
  const fs::path copies = home.root() / "copies";
  std::set<int> points;
  for (const auto& c : cases) points.insert(c.kill_before);
  auto env = std::make_shared<KillPoints>(data, copies, points);
  {
    Session first(std::make_shared<gbtest::FakeFontManager>(), env);
    ASSERT_TRUE(first.started);
    auto imported = first.call("import_paths", Json{{"paths", make_families(home.root() / "incoming", kFamilies)}});
    ASSERT_TRUE(imported) << imported.error();
    link_all([&](const std::string& name, const Json& args) { return first.call(name, args); });
    env->armed = true;
    auto removed = first.call("remove_families", Json{{"families", names(0, kRemoved)}});
    ASSERT_TRUE(removed) << removed.error();
    expect_whole_or_gone(first.db(), first.library(), kRemoved);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::exists(copies / std::to_string(c.kill_before)));
    fs::remove_all(data);
    KillPoints::copy_files(copies / std::to_string(c.kill_before), data);
    Session next(std::make_shared<gbtest::FakeFontManager>());
    ASSERT_TRUE(next.started);
    next.scan_again();
    expect_whole_or_gone(next.db(), next.library(), c.gone);
    EXPECT_EQ(
        next.db().with([](db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM removed_file"); }).value_or(-1),
        0);
  }
}

// A rescan received after a removal writes a file's rows again while the removal still has them
// to delete; SQLite gives the new row the removed row's id when that was the highest. The
// removal's later part deletes only the rows it read: the rescanned family stays.
TEST(FamilyRemoval, APartLeavesARowWrittenAfterItUnderTheSameId) {
  gbtest::LibraryApp lib;
  const fs::path folder = lib.root / "browsed";
  make_families(folder, kFamilies);
  auto folder_id = lib.call("add_folder", Json{{"path", folder.string()}});
  ASSERT_TRUE(folder_id) << folder_id.error();
  // A family scanned last holds the highest id.
  const std::string late = "Lates";
  const fs::path late_file = folder / "late.ttf";
  gbtest::write_bytes(late_file, gbtest::font_named(late));
  ASSERT_TRUE(lib.call("rescan_folder", Json{{"id", std::stoll(*folder_id)}}));
  link_all([&](const std::string& name, const Json& args) { return lib.call(name, args); });
  auto highest = [&] { return lib.count("SELECT MAX(id) FROM font"); };
  const std::int64_t late_id = highest();
  ASSERT_EQ(lib.count("SELECT id FROM font WHERE family = '" + late + "'"), late_id);
  expect_whole_or_gone(*lib.db, lib.paths->library_dir, 0, false);

  std::vector<std::string> removed = names(0, kRemoved);
  removed.push_back(late);
  CommandRest rest;
  auto first = library::writer_of(lib.app).run([&] {
    return run_command(lib.app, *find_command("remove_families"), Json{{"families", removed}}, 0, &rest);
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(rest) << "the removal did all its work in one body";
  // Meanwhile the late file changes and its folder is rescanned: its row is written again.
  fs::last_write_time(late_file, fs::last_write_time(late_file) + std::chrono::seconds(10));
  ASSERT_TRUE(lib.call("rescan_folder", Json{{"id", std::stoll(*folder_id)}}));
  ASSERT_EQ(lib.count("SELECT id FROM font WHERE family = '" + late + "'"), late_id) << "the id was not reused";
  auto answer = rest();
  ASSERT_TRUE(answer) << answer.error();

  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM font WHERE family = '" + late + "'"), 1)
      << "the part deleted the row the rescan wrote";
  expect_whole_or_gone(*lib.db, lib.paths->library_dir, kRemoved, false);
  EXPECT_TRUE(fs::exists(late_file));
}

// Quitting with fonts withdrawn at quit, when the writer does not finish the withdrawal in time
// (a long write ahead of it, or a font manager that does not return): the next start withdraws
// them before it restores anything, so none stays registered or flagged active.
TEST(FamilyRemoval, AQuitThatDidNotFinishItsWithdrawalIsFinishedByTheNextStart) {
  for (bool hung_in_withdrawal : {false, true}) {
    SCOPED_TRACE(hung_in_withdrawal ? "the font manager does not return" : "a long write ahead of the quit");
    gbtest::TempHome home;
    auto quitting_fm = std::make_shared<gbtest::FakeFontManager>();
    Session quitting(quitting_fm);
    ASSERT_TRUE(quitting.started);
    auto settings = settings::snapshot_settings(quitting.app);
    settings.keep_active_on_quit = false;
    ASSERT_TRUE(settings::set_settings(quitting.app, settings));
    const int families = 4;
    auto imported = quitting.call("import_paths", Json{{"paths", make_families(home.root() / "incoming", families)}});
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_TRUE(quitting.call("set_active", Json{{"families", names(0, families)}, {"on", true}}));
    ASSERT_EQ(quitting_fm->registered().size(), static_cast<std::size_t>(families * kFaces));

    std::promise<void> release;
    auto released = release.get_future().share();
    if (hung_in_withdrawal)
      quitting_fm->on_call([released](const gbtest::FakeFontManager::Call& call) {
        if (call.op == "unregister") released.wait();
      });
    else
      library::writer_of(quitting.app).post([released] { released.wait(); });
    EXPECT_FALSE(withdraw_activations_at_exit(quitting.app, std::chrono::milliseconds(50)));

    // The process ends here: the system's font manager keeps what it had.
    auto next_fm = std::make_shared<gbtest::FakeFontManager>();
    for (const auto& [path, scope] : quitting_fm->registered()) next_fm->set_scope(path, scope);
    {
      Session next(next_fm);
      ASSERT_TRUE(next.started);
      EXPECT_EQ(next_fm->registered().size(), 0u) << "registrations the quit left";
      EXPECT_EQ(next.db()
                    .with([](db::Connection& c) { return c.query_i64("SELECT COUNT(*) FROM font WHERE active = 1"); })
                    .value_or(-1),
                0);
    }
    release.set_value();
    library::writer_of(quitting.app).run([] {});  // the quit's withdrawal is over
  }
}

}  // namespace
