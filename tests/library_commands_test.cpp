// The library list commands as the page calls them: arguments, answers and change notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/dispatch.h"
#include "db/query.h"
#include "platform/clock.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// The clock returns a fixed instant, so handlers that read it give the same answers on every run.
struct FixedClock : platform::Clock {
  std::int64_t now = 1'700'001'000;
  std::int64_t now_unix_seconds() const override { return now; }
};

// dir is declared before db because db's initialiser opens the database under dir's path;
// reordering these members would use a temporary folder that does not exist yet.
class LibraryCommands : public ::testing::Test {
 protected:
  gbtest::TempDir dir;
  gbtest::TestApp app;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());

  // The database and clock are registered as app state before any command runs, so handlers can
  // look them up.
  void SetUp() override {
    app.manage(db);
    app.manage<platform::Clock>(std::make_shared<FixedClock>());
  }

  // Calls a command and returns its answer (the list reads answer from a task).
  CommandResult call(const std::string& name, const char* args) {
    // invoke_handler reports whether a handler was found; the answer itself arrives through the
    // callback.
    std::optional<CommandResult> answer;
    EXPECT_TRUE(invoke_handler(app, name, Json::parse(args), [&](CommandResult r) { answer = std::move(r); }));
    // List reads answer from a task, so the loop is pumped until the callback has fired. Draining
    // afterwards runs whatever is still queued before the test reads events or rows.
    app.pump_until([&] { return answer.has_value(); });
    app.drain();
    EXPECT_TRUE(answer.has_value()) << name;
    // Without an answer the test gets an error result, so later checks fail instead of reading an
    // empty optional.
    return answer ? *answer : CommandResult(std::unexpected("no answer"));
  }
  std::size_t changes() { return app.events_named("fonts://changed").size(); }
};

}  // namespace

// The answer is compared as exact text, so the key order of each summary is part of what is
// checked.
TEST_F(LibraryCommands, ListFamiliesAnswersSummariesInKeyOrder) {
  auto id = gbtest::insert_face(*db, {.family = "Inter", .foundry = "Rasmus", .active = true});
  auto r = call("list_families", R"({"filter":{"view":"active"}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"([{"name":"Inter","styles":1,"active":1,"starred":false,"variable":false,"system":false,)"
                R"("classification":"Sans Serif","foundry":"Rasmus","defaultId":)" +
                    std::to_string(id) + R"(,"added":1700000000}])");
  auto bad = call("list_families", R"({"filter":{"query":null}})");
  ASSERT_FALSE(bad);
  // A null query is refused. The message names the argument and the command, followed by the
  // parser's detail.
  EXPECT_TRUE(bad.error().starts_with("invalid args `filter` for command `list_families`: ")) << bad.error();
}

TEST_F(LibraryCommands, StarCountsAndNotices) {
  gbtest::insert_face(*db, {.family = "Inter"});
  gbtest::insert_face(*db, {.family = "Sys", .source = "system"});
  auto missing = call("star", R"({"families":["Inter"]})");
  // A call missing "on" is refused before anything changes, so no notice goes out.
  EXPECT_EQ(missing.error(), "invalid args `on` for command `star`: command star missing required key on");
  EXPECT_EQ(changes(), 0u);
  // Families match case-insensitively and unknown names are skipped. Each successful call sends
  // one notice, even one with an empty list, which is why the count is 2.
  EXPECT_EQ(call("star", R"({"families":["inter","INTER","Nobody"],"on":true})"), "null");
  EXPECT_EQ(call("star", R"({"families":[],"on":true})"), "null");
  EXPECT_EQ(changes(), 2u);
  EXPECT_EQ(call("counts", "{}"), R"({"all":1,"active":0,"starred":1,"recent":1,"system":1,"google":0,)"
                                  R"("fontshare":0,"fontsquirrel":0,"faces":1,"icons":0})");
}

TEST_F(LibraryCommands, GroupsSmartFiltersAndLicences) {
  // The name is trimmed to "Warm", and a null color falls back to the default color in the next
  // answer.
  auto id = call("create_group", R"({"kind":"tag","name":" Warm ","color":null})");
  ASSERT_TRUE(id);
  EXPECT_EQ(call("groups", R"({"kind":"tag"})"),
            R"([{"id":)" + *id + R"(,"name":"Warm","color":"#8e8e93","count":0}])");
  EXPECT_EQ(call("link_group", (R"({"kind":"tag","id":)" + *id + R"(,"families":["Inter"],"on":true})").c_str()),
            "null");
  EXPECT_EQ(call("family_memberships", R"({"family":"inter"})"), R"({"collections":[],"tags":[)" + *id + "]}");
  // Renaming an id with no row answers null rather than an error.
  EXPECT_EQ(call("rename_group", R"({"kind":"tag","id":999,"name":"x"})"), "null");
  EXPECT_EQ(call("delete_group", R"({"kind":"folder","id":1})").error(), "unknown group kind folder");

  auto smart = call(
      "save_smart_filter",
      R"({"id":null,"name":"Serifs","rules":{"match":"all","conditions":[{"field":"category","op":"is","value":"Serif"}]}})");
  ASSERT_TRUE(smart);
  EXPECT_EQ(
      call("smart_filters", "{}"),
      "[{\"id\":" + *smart +
          R"(,"name":"Serifs","rules":{"match":"all","conditions":[{"field":"category","op":"is","value":"Serif"}]}}])");
  EXPECT_FALSE(call("save_smart_filter", R"({"name":"x","rules":{"match":"all"}})"));

  // Fields not sent come back as empty strings or false in license_info; the family lookup is
  // case-insensitive.
  EXPECT_EQ(call("set_license", R"({"family":"Inter","license":{"kind":"Desktop","seats":2}})"), "null");
  EXPECT_EQ(call("license_info", R"({"family":"INTER"})"),
            R"({"status":"licensed","record":{"kind":"Desktop","desktop":false,"web":false,"app":false,"seats":2,)"
            R"("vendor":"","url":"","invoice":"","purchased":"","expires":"","notes":""},"embedded":""})");
  EXPECT_EQ(call("set_license", R"({"family":"Inter"})"), "null");  // absent = null: the record goes
  EXPECT_EQ(call("license_info", R"({"family":"Inter"})"), R"({"status":"unknown","record":null,"embedded":""})");
  // A licence that is not an object is refused.
  EXPECT_FALSE(call("set_license", R"({"family":"Inter","license":"x"})"));
}

TEST_F(LibraryCommands, FamilyFacesTreatsAbsentAndNullSystemAsFalse) {
  gbtest::insert_face(*db, {.family = "Inter"});
  gbtest::insert_face(*db, {.family = "Inter", .source = "system"});
  auto absent = call("family_faces", R"({"family":"Inter"})");
  ASSERT_TRUE(absent);
  // An absent system flag and a null one give the same text, the library faces; true selects
  // system faces.
  EXPECT_EQ(absent, call("family_faces", R"({"family":"Inter","system":null})"));
  EXPECT_EQ(Json::parse(*absent)[0]["source"], "library");
  EXPECT_EQ(Json::parse(*call("family_faces", R"({"family":"Inter","system":true})"))[0]["source"], "system");
}

// Sent without the call helper, so it waits only for the answer and does not drain. An unknown
// folder id still answers null and sends no notice.
TEST_F(LibraryCommands, RescanOfAnUnknownFolderAnswersNullAndTellsNothing) {
  std::optional<CommandResult> answer;
  ASSERT_TRUE(invoke_handler(app, "rescan_folder", Json::parse(R"({"id":424242})"),
                             [&](CommandResult r) { answer = std::move(r); }));
  ASSERT_TRUE(app.pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(changes(), 0u);
}

// The page sends a write and its opposite without waiting for the first answer (a star turned
// on and off, a rename and another): the later one always wins. Every round checks what the
// database holds once both answered.
TEST_F(LibraryCommands, BackToBackOppositeWritesKeepTheirOrder) {
  gbtest::insert_face(*db, {.family = "Inter"});
  auto tag = call("create_group", R"({"kind":"tag","name":"Start","color":null})");
  auto smart = call("save_smart_filter", R"({"name":"Start","rules":{"match":"all","conditions":[]}})");
  ASSERT_TRUE(tag && smart);
  // Reads one text value through the database, so each case can check what the later write left
  // behind.
  auto text = [&](const std::string& sql) {
    return *db->with([&](db::Connection& c) { return db::query_one<std::string>(c, sql); });
  };
  struct Case {
    const char* command;
    std::string first, second;  // argument objects
    std::string read;           // SQL giving one text
    const char* expected;       // what the second call leaves
  };
  // The rules and closing brace shared by both smart-filter argument objects.
  const std::string smart_args = R"(,"rules":{"match":"all","conditions":[]}})";
  const Case cases[] = {
      {"star", R"({"families":["Inter"],"on":true})", R"({"families":["Inter"],"on":false})",
       "SELECT CAST(starred AS TEXT) FROM font", "0"},
      {"rename_group", R"({"kind":"tag","id":)" + *tag + R"(,"name":"A"})",
       R"({"kind":"tag","id":)" + *tag + R"(,"name":"B"})", "SELECT name FROM tag", "B"},
      {"save_smart_filter", R"({"id":)" + *smart + R"(,"name":"A")" + smart_args,
       R"({"id":)" + *smart + R"(,"name":"B")" + smart_args, "SELECT name FROM smart_filter", "B"},
      {"set_license", R"({"family":"Inter","license":{"kind":"Desktop"}})", R"({"family":"Inter","license":null})",
       "SELECT CAST(COUNT(*) AS TEXT) FROM license", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int reversed = 0;
    // Both writes are sent before the loop is pumped, and 60 rounds give an occasional reordering
    // a chance to show. Reversed rounds are counted rather than failing at once, so the message
    // reports how many there were.
    for (int round = 0; round < 60; ++round) {
      std::optional<CommandResult> a, b;
      ASSERT_TRUE(invoke_handler(app, c.command, Json::parse(c.first), [&](CommandResult r) { a = std::move(r); }));
      ASSERT_TRUE(invoke_handler(app, c.command, Json::parse(c.second), [&](CommandResult r) { b = std::move(r); }));
      // Only the final state is checked, not the order in which the two answers arrive.
      ASSERT_TRUE(app.pump_until([&] { return a && b; }));
      ASSERT_TRUE(*a && *b);
      if (text(c.read) != c.expected) ++reversed;
    }
    EXPECT_EQ(reversed, 0) << "rounds that ended with the earlier write";
  }
  app.drain();
}

// A link sent right after the group's deletion answers in words, not with SQLite's
// foreign-key text; other answers of the two stay as they were.
TEST_F(LibraryCommands, LinkAfterDeleteSaysTheGroupIsGone) {
  // The delete and the link go out back to back each round, so the link may reach a group that is
  // already gone. A fresh group is created each time.
  for (int round = 0; round < 20; ++round) {
    auto id = call("create_group", R"({"kind":"collection","name":"Gone","color":null})");
    ASSERT_TRUE(id);
    std::optional<CommandResult> deleted, linked;
    ASSERT_TRUE(invoke_handler(app, "delete_group", Json::parse(R"({"kind":"collection","id":)" + *id + "}"),
                               [&](CommandResult r) { deleted = std::move(r); }));
    ASSERT_TRUE(invoke_handler(
        app, "link_group", Json::parse(R"({"kind":"collection","id":)" + *id + R"(,"families":["Inter"],"on":true})"),
        [&](CommandResult r) { linked = std::move(r); }));
    ASSERT_TRUE(app.pump_until([&] { return deleted && linked; }));
    EXPECT_EQ(*deleted, "null");
    ASSERT_FALSE(*linked);
    EXPECT_EQ(linked->error(), "That collection or tag no longer exists.");
  }
  app.drain();
}

// A face row damaged by hand (a text where the readers expect a number) is left out of the
// whole-library reads, which still answer every other family; Library Health still answers.
TEST_F(LibraryCommands, ADamagedRowIsLeftOutAndTheRestStillAnswer) {
  // Each face gets a ps_name of family and style, plus a feature row of eight zeros, so
  // similar_fonts has vectors to compare.
  auto face = [&](const std::string& family, const std::string& style = "Regular") {
    auto id = gbtest::insert_face(*db, {.family = family, .style = style, .ps_name = family + "-" + style});
    gbtest::in_queue([&] {
      return db->with([&](db::Connection& c) {
        EXPECT_TRUE(c.execute("INSERT INTO feature (font_id, vec) VALUES (?1, '[0,0,0,0,0,0,0,0]')", id));
      });
    });
    return id;
  };
  face("Alpha");
  face("Beta");
  face("Inter");
  const auto inter_bold = face("Inter", "Bold");
  const auto yes = face("Yes Sans");
  const auto bold = face("Text Weight");
  // Text goes where numbers are expected: active on Yes Sans and Inter Bold, weight on Text
  // Weight.
  gbtest::in_queue([&] {
    return db->with([&](db::Connection& c) {
      EXPECT_TRUE(c.execute("UPDATE font SET active = 'yes' WHERE id IN (?1, ?2)", yes, inter_bold));
      EXPECT_TRUE(c.execute("UPDATE font SET weight = 'bold' WHERE id = ?1", bold));
    });
  });
  // Turns a list answer into "name styles" pairs, or an empty list when the call failed.
  auto names = [](const CommandResult& r) {
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& f : Json::parse(*r)) out.push_back(f.at("name").get<std::string>() + " " + f.at("styles").dump());
    return out;
  };
  using Names = std::vector<std::string>;
  for (int run = 0; run < 2; ++run) {  // the second run logs nothing new
    auto all = call("list_families", R"({"filter":{}})");
    ASSERT_TRUE(all) << all.error();
    // Inter counts one style because its Bold row is damaged; Yes Sans and Text Weight are left
    // out whole.
    EXPECT_EQ(names(all), (Names{"Alpha 1", "Beta 1", "Inter 1"}));
    // "ta" would also match Text Weight, but its row is damaged, so only Beta answers.
    auto search = call("list_families", R"({"filter":{"query":"ta"}})");  // Beta, Text Weight
    ASSERT_TRUE(search) << search.error();
    EXPECT_EQ(names(search), (Names{"Beta 1"}));
    auto similar = call("similar_fonts", R"({"family":"Alpha"})");
    ASSERT_TRUE(similar) << similar.error();
    std::vector<std::string> similar_names;
    for (const auto& f : Json::parse(*similar)) similar_names.push_back(f.at("name").get<std::string>());
    // The similar answer's order is not pinned, so the names are sorted before comparing.
    std::sort(similar_names.begin(), similar_names.end());
    EXPECT_EQ(similar_names, (Names{"Beta", "Inter"})) << *similar;
  }
  auto health = call("library_health", "{}");
  ASSERT_TRUE(health) << health.error();
  auto report = Json::parse(*health);
  // Each report list must still be an array, even with damaged rows present.
  for (const char* list : {"duplicates", "conflicts", "missing"}) EXPECT_TRUE(report[list].is_array()) << list;
  EXPECT_EQ(report["missing"].size(), 6u);  // no face row's file is on disk here
}
