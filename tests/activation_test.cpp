// Activation and deactivation of families through the font manager (a fake), with the flags,
// progress events and failure counts the rest of the program relies on.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "fontfile/face_reader.h"
#include "library/activation.h"
#include "library/scan.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "support/fake_font_manager.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
namespace lib = glyphbarn_lib::library;
namespace gdb = glyphbarn_lib::db;
namespace pf = glyphbarn_lib::platform;
using glyphbarn_lib::util::json::Json;

namespace {

// Members are initialised in declaration order, which this fixture relies on: the database opens
// inside `dir`, and `folder_id` is registered through `db`. Both `db` and the fake are handed to
// `app`, so the library code finds them by type.
struct World {
  gbtest::TestApp app;
  gbtest::TempDir dir;
  std::shared_ptr<gdb::Db> db = *gdb::Db::open(dir.path() / "library.db");
  std::shared_ptr<gbtest::FakeFontManager> fm = std::make_shared<gbtest::FakeFontManager>();
  // Written through `in_queue`, as every write in these tests is. Each file inserted by `add_file`
  // belongs to this "/lib" folder.
  std::int64_t folder_id = *gbtest::in_queue([&] { return db->register_folder("/lib", "library"); });

  World() {
    app.manage(db);
    // Registered under the interface type `pf::FontManager`, so lookups for the real manager get
    // the fake and its call log.
    app.manage<pf::FontManager>(fm);
  }

  // One file with `faces` faces of `family`.
  void add_file(const std::string& path, const std::string& family, std::string source = "library", int faces = 1) {
    // Each face gets a distinct style, PostScript name ("family-i") and face index. With `faces` =
    // 2, one path holds faces 0 and 1, the way a collection file does.
    std::vector<lib::ParsedFace> list;
    for (int i = 0; i < faces; ++i) {
      lib::ParsedFace f;
      f.family = family;
      f.style = "Style " + std::to_string(i);
      f.ps_name = family + "-" + std::to_string(i);
      f.face_index = static_cast<std::uint32_t>(i);
      list.push_back(f);
    }
    // `ASSERT_TRUE` inside a void helper leaves only `add_file`, not the test. The test goes on
    // with fewer files, but the failure is still recorded.
    ASSERT_TRUE(gbtest::in_queue([&] {
                  return glyphbarn_lib::library::insert_faces(*db, path, "h", "ttf", list, source, folder_id, 1);
                }).has_value());
  }
  // A failed query reads as -1, so it cannot be mistaken for a count of 0. An empty `arg` means no
  // value is bound, so `?1` queries cannot be asked with an empty string.
  std::int64_t query(const std::string& sql, const std::string& arg = "") {
    return db->with([&](gdb::Connection& c) {
      auto r = arg.empty() ? c.query_i64(sql) : c.query_i64(sql, arg);
      return r ? *r : -1;
    });
  }
  // `MAX` over every face of the path, so a collection file with any active face reads 1.
  std::int64_t active(const std::string& path) { return query("SELECT MAX(active) FROM font WHERE path = ?1", path); }
  // activate_families in the writer's queue, as the commands run it.
  std::expected<std::uint64_t, std::string> activate(const std::vector<std::string>& families, bool on) {
    return gbtest::in_queue([&] { return lib::activate_families(app, families, on); });
  }
  // Collects (done, total) pairs in emit order. The key check asserts that "done" is serialised
  // before "total" in each payload.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : app.events_named("activation://progress")) {
      EXPECT_EQ(e.payload.begin().key(), "done");  // ordered: done, total
      out.emplace_back(e.payload["done"].get<std::uint64_t>(), e.payload["total"].get<std::uint64_t>());
    }
    return out;
  }
  std::size_t changed_events() { return app.events_named("fonts://changed").size(); }
};

// The fixed four digits keep the string order of the paths the same as the order of `i`. For
// example, i = 7 gives "/lib/Many/f1007.ttf" and i = 200 gives "/lib/Many/f1200.ttf".
std::string numbered(int i) { return "/lib/Many/f" + std::to_string(1000 + i) + ".ttf"; }

}  // namespace

TEST(Activation, FourHundredFiftyFilesInChunksOf200) {
  World w;
  for (int i = 0; i < 450; ++i) w.add_file(numbered(i), "Many");
  auto r = w.activate({"many"}, true);  // the name is matched without regard to case
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 0u);
  // Events are posted, not delivered at once; `drain` delivers them before they are inspected.
  w.app.drain();
  EXPECT_EQ(w.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 450}, {400, 450}, {450, 450}}));
  ASSERT_EQ(w.app.events().back().name, "fonts://changed");
  EXPECT_EQ(w.changed_events(), 1u);
  auto calls = w.fm->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].paths.size(), 200u);
  EXPECT_EQ(calls[1].paths.size(), 200u);
  EXPECT_EQ(calls[2].paths.size(), 50u);
  // Activation registers every chunk in the persistent scope.
  for (const auto& c : calls) EXPECT_EQ(c.scope, pf::kScopePersistent);
  EXPECT_EQ(w.query("SELECT COUNT(*) FROM font WHERE active = 1"), 450);

  // Deactivating hands the same files back in the same chunks.
  w.fm->clear_calls();
  w.app.clear_events();
  ASSERT_EQ(*w.activate({"Many"}, false), 0u);
  w.app.drain();
  EXPECT_EQ(w.fm->calls().size(), 3u);
  EXPECT_TRUE(w.fm->registered().empty());
  EXPECT_EQ(w.query("SELECT COUNT(*) FROM font WHERE active = 1"), 0);
}

// Success is judged by the scope each file has after the call, not by the answer. "refused" stays
// unregistered and is the single failure. "reported" got an error yet ended registered, so it
// counts as active. "already" was in the session scope beforehand and is flagged active.
TEST(Activation, TheScopeDecidesWhatSucceeded) {
  World w;
  for (const char* p : {"/lib/A/ok.ttf", "/lib/A/refused.ttf", "/lib/A/reported.ttf", "/lib/A/already.ttf"})
    w.add_file(p, "A");
  w.fm->refuse_register("/lib/A/refused.ttf");       // registration refused: scope stays 0
  w.fm->register_with_error("/lib/A/reported.ttf");  // reported as an error, yet registered
  w.fm->set_scope("/lib/A/already.ttf", pf::kScopeSession);
  auto r = w.activate({"A"}, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(w.active("/lib/A/ok.ttf"), 1);
  EXPECT_EQ(w.active("/lib/A/refused.ttf"), 0);
  EXPECT_EQ(w.active("/lib/A/reported.ttf"), 1);
  EXPECT_EQ(w.active("/lib/A/already.ttf"), 1);

  // Deactivation: a file still registered afterwards fails and keeps its flag.
  w.fm->refuse_unregister("/lib/A/ok.ttf");
  // Deactivation: "ok" is still registered afterwards, so it is the one failure and keeps its
  // flag. The other files lose theirs.
  r = w.activate({"A"}, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(w.active("/lib/A/ok.ttf"), 1);
  EXPECT_EQ(w.active("/lib/A/reported.ttf"), 0);
  EXPECT_EQ(w.active("/lib/A/already.ttf"), 0);  // withdrawn from the session scope
  // Every session-scope unregister call is examined and the last one wins. The file registered for
  // the session is withdrawn from that scope, in a call of its own.
  bool session_call = false;
  for (const auto& c : w.fm->calls())
    if (c.op == "unregister" && c.scope == pf::kScopeSession)
      session_call = c.paths == std::vector<std::string>{"/lib/A/already.ttf"};
  EXPECT_TRUE(session_call);
}

// A chunk whose flags cannot be written is undone in the font manager, so other applications
// see what the library records: its new registrations are withdrawn on activation, its
// withdrawn ones registered again (each in its former scope) on deactivation.
TEST(Activation, DatabaseErrorInTheSecondChunkKeepsTheFirstAndUndoesTheSecond) {
  World w;
  for (int i = 0; i < 450; ++i) w.add_file(numbered(i), "Many");
  // The path is spliced into the trigger's SQL text, so it must not contain a single quote. The
  // trigger aborts any update of that path's rows with the text "disk I/O error", which becomes
  // the activation's error.
  auto fail_on = [&](const std::string& path) {
    gbtest::in_queue([&] {
      return w.db->with([&](gdb::Connection& c) {
        ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER fail BEFORE UPDATE ON font WHEN NEW.path = '" + path +
                                    "' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;")
                        .has_value());
      });
    });
  };
  auto drop_fault = [&] {
    gbtest::in_queue(
        [&] { return w.db->with([](gdb::Connection& c) { (void)c.execute_batch("DROP TRIGGER fail;"); }); });
  };
  // numbered(250) falls in the second chunk (paths 200–399). It is registered for the session
  // beforehand, but its database flag is off.
  w.fm->set_scope(numbered(250), pf::kScopeSession);  // registered on request before, not flagged
  // numbered(300) is also in the second chunk, so that chunk's flag write fails after its files
  // were handed to the font manager.
  fail_on(numbered(300));
  auto r = w.activate({"Many"}, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "disk I/O error");
  w.app.drain();
  EXPECT_EQ(w.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 450}}));
  EXPECT_EQ(w.changed_events(), 0u);
  EXPECT_EQ(w.query("SELECT COUNT(*) FROM font WHERE active = 1"), 200);
  auto registered = w.fm->registered();
  // 200 persistent registrations from chunk 1, plus numbered(250). The undo withdraws only the
  // registrations this run made, so the file's earlier session registration stays.
  EXPECT_EQ(registered.size(), 201u);  // the first chunk, and what was there before
  EXPECT_EQ(w.fm->scope(numbered(250)), pf::kScopeSession);
  EXPECT_EQ(w.fm->scope(numbered(199)), pf::kScopePersistent);
  // numbered(200) opens chunk 2: it was registered in this run and then withdrawn by the undo.
  EXPECT_EQ(w.fm->scope(numbered(200)), pf::kScopeNone);
  for (const auto& c : w.fm->calls())  // the third chunk is never handed over
    for (const auto& p : c.paths) EXPECT_NE(p, numbered(400));

  // Everything active, one file of the second chunk in the session scope; then deactivation
  // fails in the second chunk.
  drop_fault();
  // With the trigger gone, all 450 files activate. numbered(260) is then moved from the persistent
  // to the session scope, so the undo of deactivation must restore two different scopes within one
  // chunk.
  ASSERT_EQ(*w.activate({"Many"}, true), 0u);
  w.fm->set_scope(numbered(260), pf::kScopeNone);
  w.fm->set_scope(numbered(260), pf::kScopeSession);
  fail_on(numbered(300));
  w.fm->clear_calls();
  r = w.activate({"Many"}, false);
  ASSERT_FALSE(r.has_value());
  // 250 flags remain: chunk 1 (200) was deactivated and recorded, chunk 2's withdrawal was undone
  // (200), and chunk 3 (50) was never reached.
  EXPECT_EQ(w.query("SELECT COUNT(*) FROM font WHERE active = 1"), 250);
  registered = w.fm->registered();
  EXPECT_EQ(registered.size(), 250u);
  // Chunk 1 is withdrawn. In chunk 2, each file is registered again in the scope it had before:
  // persistent for 200, session for 250 and 260. Chunk 3 (449) was never touched.
  EXPECT_EQ(w.fm->scope(numbered(199)), pf::kScopeNone);
  EXPECT_EQ(w.fm->scope(numbered(200)), pf::kScopePersistent);
  EXPECT_EQ(w.fm->scope(numbered(250)), pf::kScopeSession);
  EXPECT_EQ(w.fm->scope(numbered(260)), pf::kScopeSession);
  EXPECT_EQ(w.fm->scope(numbered(449)), pf::kScopePersistent);
}

// A system file and a library file share a family name. Across both loop rounds, every
// font-manager call (the log is never cleared) names only the library file. The system row stays
// flagged active and never gets a scope.
TEST(Activation, SystemFacesAreNeverTouched) {
  World w;
  w.add_file("/usr/share/fonts/Same.ttf", "Same", "system");
  w.add_file("/lib/Same.ttf", "Same");
  for (bool on : {true, false}) {
    ASSERT_EQ(*w.activate({"Same"}, on), 0u);
    for (const auto& c : w.fm->calls()) EXPECT_EQ(c.paths, std::vector<std::string>{"/lib/Same.ttf"});
    EXPECT_EQ(w.active("/usr/share/fonts/Same.ttf"), 1);
    EXPECT_EQ(w.active("/lib/Same.ttf"), on ? 1 : 0);
  }
  EXPECT_EQ(w.fm->scope("/usr/share/fonts/Same.ttf"), pf::kScopeNone);
}

TEST(Activation, NothingToChange) {
  struct Case {
    std::vector<std::string> families;
    bool on;
  } cases[] = {{{}, true}, {{"Unknown"}, true}, {{"Off"}, false}};
  for (const auto& c : cases) {
    World w;
    w.add_file("/lib/Off.ttf", "Off");
    auto r = w.activate(c.families, c.on);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0u);
    w.app.drain();
    EXPECT_TRUE(w.fm->calls().empty());
    EXPECT_TRUE(w.progress().empty());
    EXPECT_EQ(w.changed_events(), 1u);
  }
}

// Two faces in one file, only face 1 active. `family_paths` gives one entry per path, active when
// any of its faces is. Activation therefore treats the file as already active and calls nothing.
TEST(Activation, CollectionFileCountsOncePerFamily) {
  World w;
  w.add_file("/lib/Coll.ttc", "Coll", "library", 2);
  gbtest::in_queue([&] {
    return w.db->with([](gdb::Connection& c) { (void)c.execute("UPDATE font SET active = 1 WHERE face_index = 1"); });
  });
  auto paths = w.db->family_paths({"Coll"});
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<std::pair<std::string, bool>>{{"/lib/Coll.ttc", true}}));
  ASSERT_EQ(*w.activate({"Coll"}, true), 0u);
  EXPECT_TRUE(w.fm->calls().empty());  // already active
}

// A relative path cannot be handed to the font manager. Activating it counts 1 failure and leaves
// the flag off. Deactivating it counts as done and clears the flag. Any call that was made carries
// no paths.
TEST(Activation, PathWithoutFileUrl) {
  World w;
  w.add_file("relative/Bad.ttf", "Bad");
  EXPECT_EQ(*w.activate({"Bad"}, true), 1u);
  EXPECT_EQ(w.active("relative/Bad.ttf"), 0);
  gbtest::in_queue(
      [&] { return w.db->with([](gdb::Connection& c) { (void)c.execute("UPDATE font SET active = 1"); }); });
  EXPECT_EQ(*w.activate({"Bad"}, false), 0u);  // counts as deactivated
  EXPECT_EQ(w.active("relative/Bad.ttf"), 0);
  for (const auto& c : w.fm->calls()) EXPECT_TRUE(c.paths.empty());
}

// `register_font_files` returns the failure count, 3: the refused file, the empty path and the
// relative path. Only the two absolute paths are handed over, in one call.
TEST(Activation, Primitives) {
  gbtest::FakeFontManager fm;
  fm.refuse_register("/b.ttf");
  EXPECT_EQ(gbtest::in_queue([&] {
              return lib::register_font_files(fm, {"/a.ttf", "/b.ttf", "", "rel.ttf"}, pf::kScopeSession);
            }),
            3u);
  EXPECT_EQ(fm.calls()[0].paths, (std::vector<std::string>{"/a.ttf", "/b.ttf"}));
  EXPECT_EQ(fm.scope("/a.ttf"), pf::kScopeSession);
  fm.set_scope("/p.ttf", pf::kScopePersistent);
  fm.clear_calls();
  // Unregistering is grouped by each file's current scope, persistent first, then session. A file
  // with no scope ("/none.ttf") goes with the persistent call, and the relative path is left out.
  gbtest::in_queue([&] { return lib::unregister_font_files(fm, {"/a.ttf", "/p.ttf", "/none.ttf", "rel.ttf"}); });
  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].scope, pf::kScopePersistent);
  EXPECT_EQ(calls[0].paths, (std::vector<std::string>{"/p.ttf", "/none.ttf"}));
  EXPECT_EQ(calls[1].scope, pf::kScopeSession);
  EXPECT_EQ(calls[1].paths, std::vector<std::string>{"/a.ttf"});
  EXPECT_TRUE(fm.registered().empty());
}

TEST(Activation, SetFamiliesActiveRunsThroughTheWriter) {
  World w;
  w.add_file("/lib/X.ttf", "X");
  // Called directly rather than through `in_queue`, so the function itself must route the work
  // through the writer.
  auto r = glyphbarn_lib::library::set_families_active(w.app, {"X"}, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(w.active("/lib/X.ttf"), 1);

  gbtest::TestApp bare;  // no database registered: the body fails, the caller gets a text
  // Without a registered database the body fails, and the text handed back starts with "activation
  // failed: ".
  auto failed = glyphbarn_lib::library::set_families_active(bare, {"X"}, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("activation failed: ")) << failed.error();
}
