// The library's one writer: its queue's order, a body that asks the queue from inside it, tasks
// that wait for it, the tickets that keep a later removal's families out of earlier staged
// work, and the write sites that refuse to run outside its queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>

#include "db/db.h"
#include "health/health.h"
#include "library/activation.h"
#include "library/counts.h"
#include "library/groups.h"
#include "library/license.h"
#include "library/scan.h"
#include "library/store.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "support/fake_font_manager.h"
#include "support/files.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"

using glyphbarn_lib::library::StagedTicket;
using glyphbarn_lib::library::Writer;
namespace library = glyphbarn_lib::library;

namespace {

TEST(Writer, BodiesRunOneAtATimeInTheOrderReceived) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i)
    writer.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);  // the queue is the only writer of `order`
      std::this_thread::yield();
      running.fetch_sub(1);
    });
  writer.run([] {});  // received last: runs after all of them
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
}

// A body posted from inside the queue takes its place when it is posted: behind what another
// thread posted before it, ahead of what another thread posts after it.
TEST(Writer, APostFromInsideTheQueueKeepsItsPlace) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  std::vector<std::string> order;  // written in the queue only
  auto post_from_another_thread = [&](const char* name) {
    std::thread([&writer, &order, name] { writer.post([&order, name] { order.emplace_back(name); }); }).join();
  };
  writer.run([&] {
    post_from_another_thread("before");
    writer.post([&order] { order.emplace_back("inside"); });
    post_from_another_thread("after");
  });
  writer.run([] {});  // received last: runs after all of them
  EXPECT_EQ(order, (std::vector<std::string>{"before", "inside", "after"}));
}

TEST(Writer, RunFromInsideTheQueueRunsAtOnceAndResultsAndFaultsReachTheCaller) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  EXPECT_FALSE(writer.in_queue());
  // Waiting for the queue from inside it would never end.
  EXPECT_EQ(writer.run([&] { return writer.run([&] { return writer.in_queue() ? 7 : 0; }) + 1; }), 8);
  EXPECT_THROW(writer.run([]() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
  writer.post([] { throw std::runtime_error("logged, not propagated"); });
  EXPECT_EQ(writer.run([] { return 1; }), 1);  // the queue goes on after a fault
}

TEST(Writer, MoreWaitingTasksThanWorkersDoNotStarveTheQueue) {
  gbtest::TestApp app;  // four workers
  Writer writer(app.runtime());
  constexpr int kTasks = 16;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i)
    app.runtime().spawn([&] {
      writer.run([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      if (++done == kTasks) all.set_value();
    });
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Staged work sees the removals received after its place, and only those; once no staged work
// received before a removal is open (its last ticket copy gone), the removal is forgotten.
TEST(Writer, TicketsSeeTheRemovalsReceivedAfterThem) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  using Names = std::set<std::string>;
  writer.run([&] { writer.note_removed({"Before"}); });  // nothing open: nothing to remember
  std::optional<StagedTicket> first = writer.stage();
  writer.run([&] { writer.note_removed({"Alpha Sans"}); });
  // Handed to a start, as dispatch does; the copy kept beside it holds the place after the start ends.
  std::promise<StagedTicket> handed;
  writer.post_staged([&handed](StagedTicket t) { handed.set_value(t); });
  std::optional<StagedTicket> second = handed.get_future().get();
  writer.run([&] { writer.note_removed({"BETA"}); });
  struct Case {
    Writer::Ticket ticket;
    Names removed;
  };
  for (const Case& c : {Case{first->id(), {"alpha sans", "beta"}}, Case{second->id(), {"beta"}}, Case{0, {}}})
    EXPECT_EQ(writer.run([&] { return writer.removed_since(c.ticket); }), c.removed) << c.ticket;
  const Writer::Ticket first_id = first->id(), second_id = second->id();
  StagedTicket copy = *first;
  first.reset();
  EXPECT_EQ(writer.removed_since(first_id), (Names{"alpha sans", "beta"})) << "a copy still holds the place";
  copy = StagedTicket();
  EXPECT_EQ(writer.removed_since(first_id), Names{"beta"});
  EXPECT_EQ(writer.removed_since(second_id), Names{"beta"});
  second.reset();
  const StagedTicket third = writer.stage();
  EXPECT_EQ(writer.removed_since(third.id()), Names{});
  EXPECT_EQ(writer.removed_since(second_id), Names{});
}

// A start that throws gives its place up; writes outside the queue are refused by name.
TEST(Writer, AFailedStartReleasesItsTicketAndWritesOutsideTheQueueAreRefused) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  writer.post_staged([](StagedTicket) { throw std::runtime_error("start failed"); });
  writer.run([&] { writer.note_removed({"Gone"}); });  // with the failed ticket open, remembered
  EXPECT_EQ(writer.removed_since(1), std::set<std::string>{}) << "the failed start's ticket stayed open";
  try {
    writer.note_removed({"Gone"});
    ADD_FAILURE() << "a removal noted outside the queue";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "noting a removal outside the library writer's queue");
  }
  EXPECT_NO_THROW(writer.run([] { library::require_queue("a write"); }));
}

// Each change of the library's state, called from outside the writer's queue, throws before it
// writes anything: no row, no registration. A caller that forgot the queue fails at once.
TEST(WriteSites, RefuseToRunOutsideTheQueueAndChangeNothing) {
  namespace db = glyphbarn_lib::db;
  namespace platform = glyphbarn_lib::platform;
  gbtest::TempHome home;
  gbtest::TempDir dir;
  gbtest::TestApp app;
  auto database = gbtest::open_test_db(dir.path().string());
  auto fm = std::make_shared<gbtest::FakeFontManager>();
  app.manage(database);
  app.manage<platform::FontManager>(fm);
  const std::string path = (dir.path() / "Alpha.ttf").string();
  gbtest::insert_face(*database, {.family = "Alpha", .path = path});
  fm->set_scope(path, platform::kScopePersistent);
  const std::int64_t folder =
      *gbtest::in_queue([&] { return database->register_folder((dir.path() / "Fonts").string(), db::kFolderUser); });
  const std::int64_t group =
      *gbtest::in_queue([&] { return library::insert_group(*database, "tag", "Warm", std::nullopt, 0); });
  const library::ParsedFace face{.family = "Beta", .style = "Regular"};
  const library::StoreDestination into{dir.path() / "Library", "library", folder};
  const std::string font = gbtest::read_bytes(gbtest::fixture("store/inter-v1.ttf"));
  auto& writer = library::writer_of(app);

  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"flagging files active", [&] { (void)database->set_active_paths({path}, false); }},
      {"deleting files' rows", [&] { (void)database->delete_font_paths({path}); }},
      {"registering a folder", [&] { (void)database->register_folder("/elsewhere", db::kFolderUser); }},
      {"removing a folder", [&] { (void)database->delete_folder(folder); }},
      {"storing a file's faces",
       [&] { (void)library::insert_faces(*database, "/b.ttf", "h", "ttf", {face}, "library", folder, 1); }},
      {"storing files' faces",
       [&] {
         (void)library::insert_files(*database, {{.file = {.path = "/b.ttf", .faces = {face}}}}, "library", folder);
       }},
      {"storing imported files", [&] { (void)library::store_font_file(*database, into, "Inter.ttf", font); }},
      {"adding a collection or tag", [&] { (void)library::insert_group(*database, "tag", "Cold", std::nullopt, 0); }},
      {"linking families", [&] { (void)library::link_families(*database, "tag", group, {"Alpha"}, true); }},
      {"linking families", [&] { (void)library::link_group_families(app, *database, "tag", group, {"Alpha"}, true); }},
      {"renaming", [&] { (void)library::rename_item(*database, "tag", group, "Hot"); }},
      {"deleting a collection, tag or smart filter", [&] { (void)library::delete_group(*database, "tag", group); }},
      {"unlinking a family",
       [&] { (void)database->with([](db::Connection& c) { return library::delete_family_links(c, "Alpha"); }); }},
      {"saving a smart filter",
       [&] {
         (void)library::save_smart_filter(*database, std::nullopt, "Bold", library::Rules{"all", {}});
       }},
      {"storing a licence", [&] { (void)library::store_license(*database, "Alpha", library::License{.kind = "Web"}); }},
      {"starring families", [&] { (void)library::star_families(*database, {"Alpha"}, true); }},
      {"removing font files' rows", [&] { (void)glyphbarn_lib::health::delete_path_rows(*database, {path}); }},
      {"registering font files",
       [&] { (void)library::register_font_files(*fm, {"/b.ttf"}, platform::kScopePersistent); }},
      {"unregistering font files", [&] { library::unregister_font_files(*fm, {path}); }},
      {"deactivating families", [&] { (void)library::activate_families(app, {"Alpha"}, false); }},
      {"noting a removal", [&] { writer.note_removed({"Alpha"}); }},
  };
  auto written = [&] { return database->with([](db::Connection& c) { return c.total_changes(); }); };
  const auto rows = written();
  fm->clear_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.write();
      ADD_FAILURE() << "ran outside the queue";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.what) + " outside the library writer's queue");
    }
    EXPECT_EQ(written(), rows);
    EXPECT_TRUE(fm->calls().empty());
  }
  EXPECT_EQ(fm->scope(path), platform::kScopePersistent);
  EXPECT_FALSE(std::filesystem::exists(into.dir / "Inter" / "Inter.ttf")) << "a stored file without its rows";
}

// The library's write connection refuses a statement that writes the library from a thread
// outside the queue, whichever way it comes through `Db::with`: a prepared statement, a batch,
// or SQLite's own call on the raw handle; the file stays as it was. In the queue each passes.
// Reads, transactions, the connection's own settings and temporary tables stay open to all.
TEST(WriteSites, TheWriteConnectionRefusesWritesOutsideTheQueue) {
  namespace db = glyphbarn_lib::db;
  gbtest::TempDir dir;
  auto database = gbtest::open_test_db(dir.path().string());
  gbtest::insert_face(*database, {.family = "Alpha"});
  const struct Write {
    const char* sql;
    const char* refused;  // what the refusal names
  } writes[] = {
      {"INSERT INTO tag (name, color) VALUES ('Warm', 'red')", "tag"},
      {"UPDATE font SET starred = 1", "font"},
      {"DELETE FROM font", "font"},
      {"CREATE TABLE extra (x INTEGER)", "schema"},
      {"CREATE INDEX font_designer ON font(designer)", "schema"},
      {"DROP INDEX font_ps", "schema"},
      {"ALTER TABLE tag ADD COLUMN note TEXT", "schema"},
      {"PRAGMA user_version = 7", "user_version"},
  };
  // The rows, the schema and the header's version, as one text.
  auto file_state = [&] {
    return database->with([](db::Connection& c) {
      std::string state;
      for (const char* sql :
           {"SELECT count(*) FROM font", "SELECT sum(starred) FROM font", "SELECT count(*) FROM tag",
            "SELECT count(*) FROM sqlite_master", "SELECT sum(length(sql)) FROM sqlite_master", "PRAGMA user_version"})
        state += std::to_string(c.query_i64(sql).value_or(-1)) + " ";
      return state;
    });
  };
  const std::string before = file_state();
  using Route = std::function<void(db::Connection&, const char*)>;
  const struct {
    const char* name;
    Route run;
  } routes[] = {
      {"a prepared statement", [](db::Connection& c, const char* sql) { (void)c.execute(sql); }},
      {"a batch", [](db::Connection& c, const char* sql) { (void)c.execute_batch(sql); }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.sql);
    for (const auto& route : routes) {
      SCOPED_TRACE(route.name);
      try {
        database->with([&](db::Connection& c) { route.run(c, w.sql); });
        ADD_FAILURE() << "written outside the queue";
      } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("writing the library's ") + w.refused + " outside the library writer's queue");
      }
      EXPECT_EQ(file_state(), before);
    }
    EXPECT_EQ(
        database->with([&](db::Connection& c) { return sqlite3_exec(c.raw(), w.sql, nullptr, nullptr, nullptr); }),
        SQLITE_AUTH);
    EXPECT_EQ(file_state(), before);
  }
  for (const char* open_to_all :
       {"SELECT count(*) FROM font", "BEGIN; SELECT count(*) FROM tag; COMMIT",
        "CREATE TEMP TABLE scratch (x INTEGER); CREATE INDEX temp.scratch_x ON scratch(x); "
        "INSERT INTO scratch VALUES (1); UPDATE scratch SET x = 2; DELETE FROM scratch; DROP TABLE scratch",
        "PRAGMA cache_size = -1024; PRAGMA wal_checkpoint(TRUNCATE)"})
    EXPECT_TRUE(database->with([&](db::Connection& c) { return c.execute_batch(open_to_all); }).has_value())
        << open_to_all;
  EXPECT_EQ(file_state(), before);
  for (const Write& w : writes)
    EXPECT_TRUE(gbtest::in_queue([&] {
                  return database->with([&](db::Connection& c) { return c.execute_batch(w.sql); });
                }).has_value())
        << w.sql;
  EXPECT_EQ(database->with([](db::Connection& c) {
    return std::vector<std::int64_t>{*c.query_i64("SELECT count(*) FROM font"),
                                     *c.query_i64("SELECT count(*) FROM tag"), *c.query_i64("PRAGMA user_version")};
  }),
            (std::vector<std::int64_t>{0, 1, 7}));
}

// While a body of the queue waits for its data-parallel work, the queue's thread runs none of
// the tasks another thread started: such a task would pass for a body of the queue.
TEST(Writer, DataParallelWorkOfABodyRunsIsolated) {
  gbtest::TestApp app;
  Writer writer(app.runtime());
  std::atomic<int> outside_seen_in_queue{0};
  std::atomic<bool> outer_done{false};
  std::thread outer([&] {
    tbb::parallel_for(0, 4000, [&](int) {
      if (Writer::in_queue()) ++outside_seen_in_queue;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    outer_done = true;
  });
  while (!outer_done) {
    writer.run(
        [] { tbb::parallel_for(0, 64, [](int) { std::this_thread::sleep_for(std::chrono::microseconds(20)); }); });
  }
  outer.join();
  EXPECT_EQ(outside_seen_in_queue.load(), 0);
}

}  // namespace
