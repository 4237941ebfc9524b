// The command dispatcher: the 51 names, where each runs, how arguments are read and refused,
// and that every call is answered exactly once on the main thread (a task's answer built first
// on its worker).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/answer_shapes.h"
#include "app/command_table.h"
#include "app/dispatch.h"
#include "core/command_args.h"
#include "db/db.h"
#include "library/writer.h"
#include "platform/revealer.h"
#include "platform/window_shell.h"
#include "settings/settings.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "util/json.h"

namespace {

using glyphbarn_lib::ArgSpec;
using glyphbarn_lib::ArgType;
using glyphbarn_lib::ArgValue;
using glyphbarn_lib::CommandResult;
using glyphbarn_lib::invoke_handler;
using Json = glyphbarn_lib::util::json::Json;
namespace db = glyphbarn_lib::db;

// A call's answers as the shell would see them.
struct Answers {
  // Every answer the reply function received, in arrival order; each test expects exactly one,
  // which is how "answered once" is checked.
  std::vector<CommandResult> results;
  // Counts answers that arrived while app.on_main_thread() was false; every test expects it to
  // stay 0.
  int off_main = 0;
};

// Both `app` and `out` are captured by reference, so the caller must keep them alive until the
// dispatcher has delivered its answer, which is why each test pumps or drains before its Answers
// goes out of scope.
glyphbarn_lib::ReplyFn recorder(gbtest::TestApp& app, Answers& out) {
  return [&app, &out](CommandResult r) {
    // The thread is checked at delivery time, before the result is stored, so an answer from the
    // wrong thread is still recorded as well as counted.
    if (!app.on_main_thread()) ++out.off_main;
    out.results.push_back(std::move(r));
  };
}

// One expected fact per command, kept by hand beside the dispatcher's own table, so a change to
// that table shows up as a difference in the tests below.
struct Row {
  const char* name;
  // True when the command runs on the main thread and answers inside invoke_handler; false when
  // its answer comes only after the main-thread queue has run.
  bool quick;
  // When it is empty, the `{}` test checks only the count and the thread of the answer, not its
  // text.
  const char* first_required_key;  // "" for commands without a required argument
};

// Every command, where it runs, and the key that `{}` is refused for.
const Row kRows[] = {
    {"add_folder", false, "path"},
    {"add_shared_library", false, "path"},
    {"app_info", true, ""},
    {"apply_font", false, "id"},
    {"cache_info", true, ""},
    {"check_for_update", false, ""},
    {"clear_cache", true, ""},
    {"copy_to_shared", false, "id"},
    {"counts", false, ""},
    {"create_group", false, "kind"},
    {"delete_group", false, "kind"},
    {"detect_rightfont", true, ""},
    {"export_kit", false, "req"},
    {"face_chars", false, "id"},
    {"family_faces", false, "family"},
    {"family_memberships", false, "family"},
    {"folders", false, ""},
    {"font_pairings", false, "family"},
    {"get_settings", true, ""},
    {"groups", false, "kind"},
    {"import_paths", false, "paths"},
    {"import_rightfont", false, "paths"},
    {"install_update", false, ""},
    {"library_health", false, ""},
    {"license_info", false, "family"},
    {"link_group", false, "kind"},
    {"list_families", false, "filter"},
    {"print_window", true, ""},
    {"publish_shared", false, "id"},
    {"reindex", false, ""},
    {"remove_families", false, "families"},
    {"remove_folder", false, "id"},
    {"remove_font_files", false, "paths"},
    {"rename_group", false, "kind"},
    {"rescan_folder", false, "id"},
    {"reveal", false, "id"},
    {"reveal_path", false, "path"},
    {"running_design_apps", true, ""},
    {"save_smart_filter", false, "name"},
    {"scan_documents", false, "paths"},
    {"set_active", false, "families"},
    {"set_license", false, "family"},
    {"set_settings", true, "settings"},
    {"shared_libraries", false, ""},
    {"similar_fonts", false, "family"},
    {"smart_filters", false, ""},
    {"star", false, "families"},
    {"take_pending_documents", true, ""},
    {"webfont_catalog", false, "provider"},
    {"webfont_install", false, "provider"},
    {"webfont_styles", false, "provider"},
};

TEST(Dispatcher, TableHoldsExactlyTheFiftyOneCommands) {
  std::set<std::string> expected, actual;
  for (const auto& row : kRows) expected.insert(row.name);
  for (const auto& spec : glyphbarn_lib::command_table()) actual.insert(std::string(spec.name));
  // kRows is turned into a set first, so 51 here also proves that no name appears twice in kRows.
  EXPECT_EQ(expected.size(), 51u);
  EXPECT_EQ(actual, expected);
  // The set comparison alone would still pass if the table listed one name twice; its raw size of
  // 51 rules that out.
  EXPECT_EQ(glyphbarn_lib::command_table().size(), 51u);
}

// Each command called with `{}`: a quick one answers before invoke_handler returns, a task only
// after the main-thread queue runs; commands with a required key answer its missing-key text.
TEST(Dispatcher, EmptyArgumentsOverEveryCommand) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Answers answers;
    // invoke_handler returns false for a name it does not know (see NamesAreMatchedExactly), so a
    // failure here means a kRows name is missing from the table.
    ASSERT_TRUE(invoke_handler(app, row.name, Json::object(), recorder(app, answers)));
    if (row.quick) {
      ASSERT_EQ(answers.results.size(), 1u) << "a quick command answers inside the call";
    } else {
      // EXPECT rather than ASSERT, so that a task that answered too early is reported and its
      // answer is still checked below.
      EXPECT_EQ(answers.results.size(), 0u) << "a task answers after the call returned";
      // pump_until returns false if the predicate never held, so a task that never answers fails
      // here instead of hanging the loop.
      ASSERT_TRUE(app.pump_until([&] { return !answers.results.empty(); }));
    }
    // Whatever is still queued runs now, so a second, late answer would be recorded before the
    // count below is taken.
    app.drain();
    EXPECT_EQ(answers.results.size(), 1u) << "answered exactly once";
    EXPECT_EQ(answers.off_main, 0) << "answered on the main thread";
    std::string key = row.first_required_key;
    if (key.empty()) continue;
    // Every row with a required key must refuse `{}`.
    ASSERT_FALSE(answers.results[0].has_value());
    std::string bare = "command " + std::string(row.name) + " missing required key " + key;
    // These three answer only the bare missing-key text, without the prefix; it is the same text
    // read_paths_arg gives for a missing key (see ReadPathsArg).
    if (std::string(row.name) == "import_paths" || std::string(row.name) == "scan_documents" ||
        std::string(row.name) == "import_rightfont") {
      EXPECT_EQ(answers.results[0].error(), bare);
    } else {
      // For example, star called with `{}` answers "invalid args `families` for command `star`:
      // command star missing required key families".
      EXPECT_EQ(answers.results[0].error(), "invalid args `" + key + "` for command `" + row.name + "`: " + bare);
    }
  }
}

// A reply in two steps: a task's answer is built on the worker that ran it and delivered on
// the main thread after the call returned; a quick command does both inside the call.
TEST(Dispatcher, TaskAnswersAreBuiltOnTheirWorkerAndDeliveredOnTheMainThread) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  // One quick command and two tasks: counts needs no argument, while star is refused for its
  // missing key, so both kinds of task answer go through the two steps.
  for (const char* name : {"app_info", "counts", "star"}) {
    SCOPED_TRACE(name);
    // Whether the command is quick is read from the dispatcher's table, not from kRows.
    const bool quick = glyphbarn_lib::find_command(name)->runs == glyphbarn_lib::Runs::Main;
    // These two are atomic because a task builds its answer on a worker while this thread pumps;
    // the delivery counters are touched only on the main thread.
    std::atomic<int> built{0};
    std::atomic<bool> built_on_main{false};
    int delivered = 0;
    bool delivered_on_main = false;
    // The dispatcher calls this with the result where the command ran, and runs the returned
    // Delivery on the main thread.
    glyphbarn_lib::BuildReplyFn build = [&](CommandResult) -> glyphbarn_lib::Delivery {
      built_on_main = app.on_main_thread();
      ++built;
      // This closure runs later, on the main thread, and writes through the same references, so
      // every counter must live until the pump below has finished.
      return [&] {
        delivered_on_main = app.on_main_thread();
        ++delivered;
      };
    };
    ASSERT_TRUE(invoke_handler(app, name, Json::object(), build));
    // A quick command has already built and delivered its answer by now; a task has delivered
    // nothing yet, whatever its worker has done meanwhile.
    EXPECT_EQ(delivered, quick ? 1 : 0);
    ASSERT_TRUE(app.pump_until([&] { return delivered > 0; }));
    app.drain();
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(delivered, 1);
    // For a task the build step must have run off the main thread; for a quick command it must
    // have run on it.
    EXPECT_EQ(built_on_main.load(), quick);
    EXPECT_TRUE(delivered_on_main);
  }
}

TEST(Dispatcher, NamesAreMatchedExactly) {
  gbtest::TestApp app;
  // Each name differs from every table name, by case, by a trailing space, by being empty, or by
  // not being in the table at all.
  for (const char* name : {"Star", "STAR", "star ", "", "invoke", "plugin:dialog|open"}) {
    SCOPED_TRACE(name);
    Answers answers;
    // False means the dispatcher did not take the call, and it never uses the reply function.
    EXPECT_FALSE(invoke_handler(app, name, Json::object(), recorder(app, answers)));
    app.drain();
    // The drain above has run anything queued, so an empty list shows that no reply was ever
    // scheduled.
    EXPECT_TRUE(answers.results.empty()) << "an unknown name is handed back unanswered";
  }
}

// Valid arguments for a row, made from its argument types.
Json valid_args(const glyphbarn_lib::CommandSpec& spec) {
  // Every key is present with the simplest value read_arg accepts for its type, so no row is
  // refused for a missing key; a body may still refuse the values themselves.
  Json args = Json::object();
  for (const auto& a : spec.args) {
    std::string key(a.key);
    switch (a.type) {
      case ArgType::Text:
      case ArgType::OptText:
      case ArgType::Path:
        args[key] = "x";
        break;
      case ArgType::Bool:
      case ArgType::OptBool:
        args[key] = false;
        break;
      case ArgType::Int:
      case ArgType::OptInt:
        // -1 is within the int64 range and is accepted (see the "int -1" argument case).
        args[key] = -1;
        break;
      case ArgType::TextList:
      case ArgType::PathList:
      case ArgType::PathsArg:
        // An empty array is accepted for every list type, which keeps the bodies from touching any
        // path or family.
        args[key] = Json::array();
        break;
      case ArgType::Record:
      case ArgType::OptRecord:
        // An empty object is accepted as a record; what fields it must hold is left to the body
        // that reads it.
        args[key] = Json::object();
        break;
    }
  }
  return args;
}

// No row that runs on the main thread waits on the library: with both database mutexes held by
// other threads (a scan batch, a long read), every such row still answers inside the call. A
// watchdog lets go of the mutexes after 10 s so a row that does wait fails instead of hanging.
TEST(Dispatcher, QuickCommandsNeverWaitOnTheDatabase) {
  gbtest::TempHome home;
  gbtest::TempDir dir;
  gbtest::TestApp app;
  // The database lives in dir, and is registered with the app so that commands looking it up find
  // this one.
  auto db = gbtest::open_test_db(dir.path().string());
  app.manage(db);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  // Each holder runs while a database mutex is held: it counts itself, wakes the waiting test
  // thread, then blocks until release is set, keeping that mutex taken the whole time.
  auto hold = [&](db::Connection&) {
    std::unique_lock lock(m);
    ++held;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // One thread holds the lock behind with() and one the lock behind with_reader(), the two mutexes
  // named in the comment above.
  std::thread writer([&] { db->with(hold); });
  std::thread reader([&] { db->with_reader(hold); });
  {
    std::unique_lock lock(m);
    // Waits until both holders are inside, so every command below runs while the database is held.
    cv.wait(lock, [&] { return held == 2; });
  }
  std::atomic<bool> done{false}, timed_out{false};
  // The watchdog sets release either after 10 s or as soon as done is set, whichever comes first;
  // without it, a quick command blocked on the database would hang the test forever.
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    // wait_for returns false only when the 10 s ran out with done still false; timed_out then
    // marks every later check as failed.
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done.load(); })) timed_out = true;
    // release is set in both cases, so both holders return and the writer and reader threads can
    // be joined.
    release = true;
    cv.notify_all();
  });
  for (const auto& spec : glyphbarn_lib::command_table()) {
    // Only Runs::Main rows are held to answering without waiting; tasks are skipped.
    if (spec.runs != glyphbarn_lib::Runs::Main) continue;
    SCOPED_TRACE(std::string(spec.name));
    Answers answers;
    ASSERT_TRUE(invoke_handler(app, spec.name, valid_args(spec), recorder(app, answers)));
    EXPECT_EQ(answers.results.size(), 1u) << "answered inside the call";
    // A call that waited on a mutex could only return after the watchdog fired, so timed_out is
    // already true when it is checked here.
    EXPECT_FALSE(timed_out.load()) << "waited on a database mutex";
  }
  {
    // done is set while m is held, so the watchdog cannot test its predicate, miss this change,
    // and then sleep through the notify.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  // The watchdog is joined first: it sets release, which lets the writer and reader threads return
  // so their joins finish.
  watchdog.join();
  writer.join();
  reader.join();
  app.drain();
}

// Every row has its body, and each answers a call with valid arguments (with no shared state
// registered here, most answer an error text of their own).
TEST(Dispatcher, EveryRowAnswersThroughItsBody) {
  // Set up before the app, as the other tests that create an app do.
  gbtest::TempHome home;
  gbtest::TestApp app;
  for (const auto& spec : glyphbarn_lib::command_table()) {
    const std::string name(spec.name);
    // Every row must have a body.
    ASSERT_NE(spec.body, nullptr) << name;
    Answers answers;
    ASSERT_TRUE(invoke_handler(app, name, valid_args(spec), recorder(app, answers)));
    // Each answer is awaited before the next row starts, so the Answers object outlives its reply;
    // only that an answer came is checked, not whether it succeeded.
    ASSERT_TRUE(app.pump_until([&] { return !answers.results.empty(); })) << name;
  }
}

// An answer is held to its row's shape: the reason names where it differs.
TEST(Dispatcher, AnswersAreHeldToTheShapeOfTheirRow) {
  // A shape case: the command whose row is used, a candidate answer, and either "" for a fit or
  // text the mismatch reason must contain.
  struct Case {
    const char* command;
    const char* answer;
    const char* why;  // "": fits
  };
  // Reasons point into the answer with paths such as `$`, `$[0]` or `$[0].fonts[0].faceId`,
  // followed by what was expected there.
  const Case cases[] = {
      {"star", "null", ""},
      {"star", "0", "$: expected null, got"},
      {"set_active", "2", ""},
      {"face_chars", "[32,33]", ""},
      {"face_chars", R"(["a"])", "$[0]: expected int"},
      {"check_for_update", "null", ""},
      {"check_for_update", R"({"version":"2.0","current":"1.0","notes":null,"date":"2026-01-02"})", ""},
      {"family_memberships", R"({"collections":[1],"tag":[2]})", "$: key `tags` missing"},
      {"license_info", R"({"status":"open","record":null,"embedded":""})", ""},
      {"license_info", R"({"status":"lapsed","record":null,"embedded":""})", "$.status: expected"},
      {"scan_documents",
       R"([{"path":"/a","name":"a","fonts":[{"name":"X","status":"missing","family":null,)"
       R"("faceId":null}],"error":null}])",
       ""},
      {"scan_documents",
       R"([{"path":"/a","name":"a","fonts":[{"name":"X","status":"missing","family":null,)"
       R"("faceId":"1"}],"error":null}])",
       "$[0].fonts[0].faceId: expected int|null"},
      {"counts", "{", "the answer is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.answer);
    const auto* spec = glyphbarn_lib::find_command(c.command);
    ASSERT_NE(spec, nullptr);
    // An empty optional means the answer fits the row's shape; otherwise it holds the reason, even
    // for text that is not JSON at all.
    auto why = glyphbarn_lib::answer_mismatch(*spec, c.answer);
    if (std::string(c.why).empty()) {
      // gtest evaluates the streamed message only when the check fails, so `*why` is read only
      // when a reason is present.
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      // Only a part of the reason is matched, for example "$.status: expected" for the status
      // "lapsed".
      EXPECT_NE(why->find(c.why), std::string::npos) << *why;
    }
  }
}

// A body whose answer is not its row's shape is reported to the function set for it (the
// tests' own fails the test); the answer still goes to the caller unchanged.
TEST(Dispatcher, AnswerOfTheWrongShapeIsReported) {
  gbtest::TestApp app;  // first, as it sets the tests' own report function
  // Static, so that the lambda below can reach it without capturing anything.
  static std::vector<std::string> reported;
  // The previous report function is returned and put back straight after the run, so later tests
  // report through the tests' own function again.
  auto previous = glyphbarn_lib::on_answer_mismatch(
      [](std::string_view command, const std::string& why) { reported.push_back(std::string(command) + ": " + why); });
  // A row made only for this test, whose shape asks for `done` while its body answers `finished`.
  const glyphbarn_lib::CommandSpec spec{
      "renamed_key",
      glyphbarn_lib::Runs::Main,
      glyphbarn_lib::Writes::None,
      {},
      "{done: int}",
      [](glyphbarn_lib::CommandCall&) -> CommandResult { return std::string(R"({"finished":3})"); }};
  // The spec is passed to run_command directly, so this row never has to be in the command table.
  auto answer = glyphbarn_lib::run_command(app, spec, Json::object());
  glyphbarn_lib::on_answer_mismatch(previous);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"finished":3})");
  ASSERT_EQ(reported.size(), 1u);
  // The report names the command, the answer as given, the row's shape, and the reason, in that
  // order.
  EXPECT_EQ(reported[0], R"(renamed_key: answered {"finished":3}, not {done: int}: $: key `done` missing)");
}

// A command that writes goes through the library's writer, which no Main command may wait for
// (the window would wait with it).
TEST(Dispatcher, OnlyTasksWrite) {
  // Rows that write nothing are skipped; any other row must run as a Task or a Network command,
  // and a Queue writer only as a Task.
  for (const auto& spec : glyphbarn_lib::command_table()) {
    if (spec.writes == glyphbarn_lib::Writes::None) continue;
    EXPECT_TRUE(spec.runs == glyphbarn_lib::Runs::Task || spec.runs == glyphbarn_lib::Runs::Network) << spec.name;
    if (spec.writes == glyphbarn_lib::Writes::Queue) {
      EXPECT_EQ(spec.runs, glyphbarn_lib::Runs::Task) << spec.name;
    }
  }
}

// A revealer that succeeds without doing anything, so reveal and reveal_path can answer without a
// desktop.
struct QuietRevealer : glyphbarn_lib::platform::Revealer {
  std::expected<void, std::string> reveal(const std::string&) override { return {}; }
};
// A window shell whose printing succeeds; restart only answers a text, and no restart hook or quit
// has any effect.
struct QuietWindow : glyphbarn_lib::platform::WindowShell {
  std::expected<void, std::string> print_window() override { return {}; }
  std::string restart() override { return "no restart in tests"; }
  void on_before_restart(std::function<void()>) override {}
  void quit() override {}
};

// Every row of the library's tables, and what the font manager has registered.
std::string library_state(gbtest::LibraryApp& lib) {
  // A text dump compared as a whole before and after each command, so any change to any table
  // shows up as a difference.
  std::string out;
  lib.db->with([&](db::Connection& c) {
    // Table names come sorted, so two dumps list the tables in the same order.
    auto tables = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (*tables->step()) names.push_back(tables->column_text(0));
    for (const auto& table : names) {
      out += "== " + table + "\n";
      // ORDER BY 1 sorts each table on its first column, so equal contents give equal text; the
      // table name is quoted because it is spliced into the SQL.
      auto rows = c.prepare("SELECT * FROM \"" + table + "\" ORDER BY 1");
      // An ASSERT inside the lambda returns only from the lambda, skipping the tables that remain.
      ASSERT_TRUE(rows) << table;
      while (*rows->step()) {
        // Each column is written as text and ended with '|', so the column boundaries stay visible
        // in the dump.
        for (int i = 0; i < rows->column_count(); ++i) out += rows->column_text(i) + "|";
        out += "\n";
      }
    }
  });
  // Registrations are listed with their scope, and the number of font manager calls follows, so
  // even a call that leaves the registrations as they were changes the dump.
  for (const auto& [path, scope] : lib.fm->registered())
    out += "registered " + path + " " + std::to_string(scope) + "\n";
  out += "font manager calls " + std::to_string(lib.fm->calls().size()) + "\n";
  return out;
}

// Every row marked as not writing, run with the test shell's stand-ins (the revealer, the window's
// printing, the local web server for the network) against a library with flags, stars, groups, a
// licence, a smart filter and a folder: none changes a row or a registration.
TEST(Dispatcher, RowsThatDoNotWriteChangeNothing) {
  gbtest::WebFixture::get().route();
  gbtest::LibraryApp lib;
  lib.app.manage<glyphbarn_lib::platform::Revealer>(std::make_shared<QuietRevealer>());
  lib.app.manage<glyphbarn_lib::platform::WindowShell>(std::make_shared<QuietWindow>());
  // The fixture font that is imported below, and later scanned as a document and revealed by path.
  const std::filesystem::path font = gbtest::fixture("store/inter-v1.ttf");
  const std::filesystem::path folder = lib.root / "browsed";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(lib.paths->cache_dir);
  // A folder holding one font, which add_folder then adds to the library.
  std::filesystem::copy_file(gbtest::fixture("fonts/vec_plain.ttf"), folder / "plain.ttf");
  // Runs one setup call through the library app and reports the command's own error text if it is
  // refused.
  auto ok = [&](const std::string& name, const Json& args) {
    auto r = lib.call(name, args);
    ASSERT_TRUE(r) << name << ": " << r.error();
  };
  ok("import_paths", {{"paths", {font.string()}}});
  ok("add_folder", {{"path", folder.string()}});
  ok("set_active", {{"families", {"Inter"}}, {"on", true}});
  ok("star", {{"families", {"Inter"}}, {"on", true}});
  ok("create_group", {{"kind", "tag"}, {"name", "Warm"}, {"color", nullptr}});
  // The tag just created is looked up by the largest id in the tag table.
  ok("link_group",
     {{"kind", "tag"}, {"id", lib.count("SELECT MAX(id) FROM tag")}, {"families", {"Inter"}}, {"on", true}});
  ok("set_license", {{"family", "Inter"}, {"license", {{"kind", "Desktop"}, {"seats", 2}}}});
  ok("save_smart_filter",
     {{"id", nullptr}, {"name", "Sans"}, {"rules", {{"match", "any"}, {"conditions", Json::array()}}}});
  // The similarity rows store each face's measured vector once, as a cache: measured beforehand.
  ok("similar_fonts", {{"family", "Inter"}});
  // The face id of Inter, used by face_chars and reveal.
  const std::int64_t face = lib.count("SELECT id FROM font WHERE family = 'Inter'");
  // The current settings, dumped and parsed again, so that set_settings is given exactly what is
  // already stored.
  const Json settings = Json::parse(
      glyphbarn_lib::settings::settings_to_json(glyphbarn_lib::settings::snapshot_settings(lib.app)).dump());

  // Arguments for every row that writes nothing; a row missing from this map fails the loop below
  // with a message naming it.
  const std::map<std::string, Json> args = {
      {"app_info", Json::object()},
      {"cache_info", Json::object()},
      {"check_for_update", Json::object()},
      {"clear_cache", Json::object()},
      {"counts", Json::object()},
      {"detect_rightfont", Json::object()},
      {"export_kit",
       {{"req",
         {{"families", {"Inter"}},
          {"subsets", {"latin"}},
          {"extraChars", ""},
          {"dest", (lib.root / "kit").string()}}}}},
      {"face_chars", {{"id", face}}},
      {"family_faces", {{"family", "Inter"}}},
      {"family_memberships", {{"family", "Inter"}}},
      {"folders", Json::object()},
      {"font_pairings", {{"family", "Inter"}}},
      {"get_settings", Json::object()},
      {"groups", {{"kind", "tag"}}},
      {"library_health", Json::object()},
      {"license_info", {{"family", "Inter"}}},
      {"list_families", {{"filter", Json::object()}}},
      {"print_window", Json::object()},
      {"reveal", {{"id", face}}},
      {"reveal_path", {{"path", font.string()}}},
      {"running_design_apps", Json::object()},
      {"scan_documents", {{"paths", {font.string()}}}},
      {"set_settings", {{"settings", settings}}},
      {"shared_libraries", Json::object()},
      {"similar_fonts", {{"family", "Inter"}}},
      {"smart_filters", Json::object()},
      {"take_pending_documents", Json::object()},
      {"webfont_catalog", {{"provider", "fontshare"}}},
      {"webfont_styles", {{"provider", "fontshare"}, {"id", "clash-display"}}},
  };
  // The local server has no release to offer: the check answers its 404, having changed nothing.
  const std::map<std::string, std::string> refused = {{"check_for_update", "404 Not Found"}};
  // Rows that cannot run here, and why.
  const std::map<std::string, std::string> not_run = {
      {"install_update", "replaces the installed program and restarts it (its tests use a temporary install)"},
  };

  // Taken after all the setup, so only the loop's own commands can make a difference.
  const std::string before = library_state(lib);
  // The dump must hold at least one registration, or a command that removed one could not show up.
  ASSERT_NE(before.find("registered "), std::string::npos);
  for (const auto& spec : glyphbarn_lib::command_table()) {
    // Only rows marked as writing nothing are run here.
    if (spec.writes != glyphbarn_lib::Writes::None) continue;
    const std::string name(spec.name);
    if (not_run.contains(name)) continue;
    auto it = args.find(name);
    if (it == args.end()) {
      ADD_FAILURE() << name << " is marked as not writing: give it arguments here, or say why it cannot run";
      continue;
    }
    auto answer = lib.call(name, it->second);
    // For a refused row the error must contain the expected text; `answer ? npos : ...` makes an
    // unexpected success fail this check too.
    if (auto why = refused.find(name); why != refused.end())
      EXPECT_NE(answer ? std::string::npos : answer.error().find(why->second), std::string::npos) << name;
    else
      EXPECT_TRUE(answer) << name << ": " << answer.error();
    // An empty job on the writer, so that anything the command queued has run before the state is
    // compared.
    glyphbarn_lib::library::writer_of(lib.app).run([] {});  // anything it queued has run
    EXPECT_EQ(library_state(lib), before) << name << " changed the library";
  }
}

// The families are given but `on` is not, so the refusal must name the second required key, not
// the first.
TEST(Dispatcher, StarWithoutOnIsRefusedNamingTheKey) {
  gbtest::TestApp app;
  Answers answers;
  Json args = {{"families", {"Inter"}}};
  ASSERT_TRUE(invoke_handler(app, "star", args, recorder(app, answers)));
  // star is a task, so its refusal arrives only through the pump.
  ASSERT_TRUE(app.pump_until([&] { return !answers.results.empty(); }));
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_EQ(answers.results[0].error(), "invalid args `on` for command `star`: command star missing required key on");
}

TEST(Dispatcher, TaskRefusesBadArgumentsAfterReturning) {
  gbtest::TestApp app;
  Answers answers;
  // families is a single string where a list is read, while `on` is valid.
  Json args = {{"families", "Inter"}, {"on", true}};
  ASSERT_TRUE(invoke_handler(app, "set_active", args, recorder(app, answers)));
  // The call is taken and nothing is answered yet; the refusal comes only after invoke_handler has
  // returned.
  EXPECT_TRUE(answers.results.empty());
  ASSERT_TRUE(app.pump_until([&] { return !answers.results.empty(); }));
  ASSERT_FALSE(answers.results[0].has_value());
  EXPECT_TRUE(answers.results[0].error().starts_with("invalid args `families` for command `set_active`: "))
      << answers.results[0].error();
}

// One argument case: read_arg reads key "k" with `type` from `args`; `value` is compared only when
// the case is accepted.
struct ArgCase {
  const char* what;
  ArgType type;
  const char* args;  // JSON object text; the key is "k"
  bool accepted;
  ArgValue value;  // when accepted
};

// Int accepts only JSON integers within the int64 range: 3.0 and 1e2 are refused although they are
// whole numbers, 2^63 is refused, and INT64_MIN is accepted.
const ArgCase kArgCases[] = {
    {"int missing", ArgType::Int, R"({})", false, {}},
    {"int null", ArgType::Int, R"({"k":null})", false, {}},
    {"int as string", ArgType::Int, R"({"k":"3"})", false, {}},
    {"int 3.5", ArgType::Int, R"({"k":3.5})", false, {}},
    {"int 3.0", ArgType::Int, R"({"k":3.0})", false, {}},
    {"int 1e2", ArgType::Int, R"({"k":1e2})", false, {}},
    {"int max", ArgType::Int, R"({"k":9223372036854775807})", true, std::int64_t{9223372036854775807}},
    {"int max + 1", ArgType::Int, R"({"k":9223372036854775808})", false, {}},
    {"int u64 max", ArgType::Int, R"({"k":18446744073709551615})", false, {}},
    {"int min", ArgType::Int, R"({"k":-9223372036854775808})", true, std::int64_t{INT64_MIN}},
    {"int min - 1", ArgType::Int, R"({"k":-9223372036854775809})", false, {}},
    {"int -1", ArgType::Int, R"({"k":-1})", true, std::int64_t{-1}},
    {"optional int absent", ArgType::OptInt, R"({})", true, std::monostate{}},
    {"optional int null", ArgType::OptInt, R"({"k":null})", true, std::monostate{}},
    {"optional int 3.5", ArgType::OptInt, R"({"k":3.5})", false, {}},
    {"optional bool absent", ArgType::OptBool, R"({})", true, std::monostate{}},
    {"optional bool null", ArgType::OptBool, R"({"k":null})", true, std::monostate{}},
    {"optional bool true", ArgType::OptBool, R"({"k":true})", true, true},
    {"optional text null", ArgType::OptText, R"({"k":null})", true, std::monostate{}},
    {"bool as string", ArgType::Bool, R"({"k":"true"})", false, {}},
    {"bool as number", ArgType::Bool, R"({"k":1})", false, {}},
    {"text as number", ArgType::Text, R"({"k":1})", false, {}},
    {"text empty", ArgType::Text, R"({"k":""})", true, std::string()},
    {"list given a string", ArgType::TextList, R"({"k":"Inter"})", false, {}},
    {"list with a number", ArgType::TextList, R"({"k":["a",1]})", false, {}},
    {"list empty", ArgType::TextList, R"({"k":[]})", true, std::vector<std::string>{}},
    {"list of texts", ArgType::TextList, R"({"k":["a","b"]})", true, std::vector<std::string>{"a", "b"}},
    {"paths given a string", ArgType::PathList, R"({"k":"/tmp"})", false, {}},
    {"record missing", ArgType::Record, R"({})", false, {}},
    {"record null", ArgType::Record, R"({"k":null})", false, {}},
    {"record object", ArgType::Record, R"({"k":{"a":1}})", true, Json{{"a", 1}}},
    {"optional record null", ArgType::OptRecord, R"({"k":null})", true, std::monostate{}},
};

TEST(Dispatcher, ArgumentCases) {
  for (const auto& c : kArgCases) {
    SCOPED_TRACE(c.what);
    // Each case is read as command "cmd", so every error text can be compared in full.
    auto r = glyphbarn_lib::read_arg(Json::parse(c.args), "cmd", ArgSpec{"k", c.type});
    ASSERT_EQ(r.has_value(), c.accepted) << (r ? std::string("accepted") : r.error());
    if (c.accepted) {
      EXPECT_EQ(*r, c.value);
    } else if (std::string(c.args) == "{}") {
      EXPECT_EQ(r.error(), "invalid args `k` for command `cmd`: command cmd missing required key k");
    } else {
      EXPECT_TRUE(r.error().starts_with("invalid args `k` for command `cmd`: ")) << r.error();
      // Something must follow the prefix, so the reason says what did not match.
      EXPECT_FALSE(r.error().ends_with(": ")) << "the reason names the mismatch";
    }
  }
}

TEST(Dispatcher, ReadPathsArg) {
  using glyphbarn_lib::read_paths_arg;
  // For a missing key the text has no "invalid args" prefix; a null, or a single string in place
  // of a list, is refused with the prefix.
  EXPECT_EQ(read_paths_arg(Json::object(), "import_paths", "paths").error(),
            "command import_paths missing required key paths");
  EXPECT_TRUE(read_paths_arg(Json{{"paths", nullptr}}, "import_paths", "paths")
                  .error()
                  .starts_with("invalid args `paths` for command `import_paths`: "));
  EXPECT_TRUE(read_paths_arg(Json{{"paths", "/a"}}, "import_paths", "paths")
                  .error()
                  .starts_with("invalid args `paths` for command `import_paths`: "));
  // Paths are kept exactly as given: spaces and `..` parts pass through unchanged.
  auto ok = read_paths_arg(Json{{"paths", {"/a b", "c/../d"}}}, "import_paths", "paths");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::filesystem::path>{"/a b", "c/../d"}));
}

}  // namespace

namespace {

TEST(Dispatcher, SettingsRecordThatCannotBeReadIsRefused) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  Answers answers;
  // set_settings is quick, so its refusal is already there when the call returns.
  ASSERT_TRUE(invoke_handler(app, "set_settings", Json{{"settings", "on"}}, recorder(app, answers)));
  ASSERT_EQ(answers.results.size(), 1u);
  ASSERT_FALSE(answers.results[0].has_value());
  EXPECT_TRUE(answers.results[0].error().starts_with("invalid args `settings` for command `set_settings`: "))
      << answers.results[0].error();
  // The reason also names the record's type, Settings, that the value could not be read as.
  EXPECT_NE(answers.results[0].error().find("struct Settings"), std::string::npos) << answers.results[0].error();
}

}  // namespace
