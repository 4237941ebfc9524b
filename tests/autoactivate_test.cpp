// Auto-activation with a queue-backed request source and a fake font manager.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "autoactivate/auto_activator.h"
#include "autoactivate/enabled_flag.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/font_requests.h"
#include "support/fake_font_manager.h"
#include "support/log_capture.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using autoactivate::AutoActivator;
using platform::FontRequest;
using util::json::Json;

namespace {

using gbtest::FakeFontManager;

// Inserts a row with only the fields these tests need; every face belongs to family "Fam" with the
// hash "h".
void insert_face(db::Db& db, const std::string& path, const std::string& ps, const std::string& source) {
  auto r = gbtest::in_queue([&] {
    return db.with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO font (path, hash, source, family, style, ps_name, added) "
          "VALUES (?1, 'h', ?2, 'Fam', 'Regular', ?3, 0)",
          path, source, ps);
    });
  });
  ASSERT_TRUE(r) << r.error().message;
}

std::int64_t active_of(db::Db& db, const std::string& path) {
  return *db.with([&](db::Connection& c) { return c.query_i64("SELECT active FROM font WHERE path = ?1", path); });
}

// Three faces: a library one, a folder one the fake refuses to register, and a system one. The
// index is built from the database before the request thread starts answering from it. That thread
// hands what it registers to `channel`, and the event thread turns it into events and flags.
struct AutoFixture {
  AutoFixture() {
    auto opened = db::Db::open(tmp.path() / "library.db");
    db = *opened;
    app.manage(db);
    app.manage(activator);
    app.manage<platform::FontManager>(fm);
    insert_face(*db, "/lib/Sans-Regular.ttf", "Sans-Regular", "library");
    insert_face(*db, "/lib/Refused.ttf", "Refused-Regular", "folder");
    insert_face(*db, "/sys/Helvetica.ttf", "Helvetica", "system");
    fm->refuse_register("/lib/Refused.ttf");
    // Requests are answered only while this flag is on.
    activator->enabled->store(true);
    autoactivate::rebuild_auto_activation_index(app);
    request_thread =
        autoactivate::spawn_auto_activation_thread(activator->ps_index, activator->enabled, channel, source, fm);
    event_thread = autoactivate::spawn_activation_event_thread(app, channel);
  }
  ~AutoFixture() {
    // Closing the source ends the request thread. The event thread ends when the channel closes
    // with its sender, so the source must be closed before the joins.
    source->close();
    request_thread.join();
    event_thread.join();
  }
  std::vector<std::string> ask(std::optional<Json> attributes) {
    // The request comes from this process, so its name is what the events report.
    return source->submit(FontRequest{std::move(attributes), ::getpid()}).get();
  }

  gbtest::TempDir tmp;
  gbtest::TestApp app;
  std::shared_ptr<db::Db> db;
  std::shared_ptr<AutoActivator> activator = std::make_shared<AutoActivator>();
  std::shared_ptr<FakeFontManager> fm = std::make_shared<FakeFontManager>();
  std::shared_ptr<platform::QueueFontRequestSource> source = std::make_shared<platform::QueueFontRequestSource>();
  std::shared_ptr<autoactivate::ActivationChannel> channel = std::make_shared<autoactivate::ActivationChannel>();
  std::thread request_thread;
  std::thread event_thread;
};

TEST(AutoActivation, KnownNameIsRegisteredForTheSessionRecordedAndAnnounced) {
  AutoFixture f;
  EXPECT_EQ(f.ask(Json{{"name", "Sans-Regular"}}), std::vector<std::string>{"/lib/Sans-Regular.ttf"});
  EXPECT_EQ(f.fm->scope("/lib/Sans-Regular.ttf"), platform::kScopeSession);
  ASSERT_TRUE(f.app.pump_until([&] { return f.app.events().size() >= 2; }));
  auto events = f.app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "auto://activated");
  // The asking application is this test process, named after its executable.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"app":")" + std::string(program_invocation_short_name) + R"(","psName":"Sans-Regular"})");
  EXPECT_EQ(events[1].name, "fonts://changed");
  EXPECT_TRUE(events[1].payload.is_null());
  EXPECT_EQ(active_of(*f.db, "/lib/Sans-Regular.ttf"), 1);
}

// The session registration a request made is withdrawn (in the writer's queue) before the
// request's event body runs there: the body leaves the flag off.
TEST(AutoActivation, EventAfterALaterWithdrawalLeavesTheFlagOff) {
  AutoFixture f;
  const std::string path = "/lib/Sans-Regular.ttf";
  auto& writer = library::writer_of(f.app);
  int flagged = 0;
  for (int round = 0; round < 10; ++round) {
    std::promise<void> asked;
    auto answered = asked.get_future().share();
    writer.post([&f, answered, path] {
      answered.wait();
      gbtest::in_queue([&] { return library::unregister_font_files(*f.fm, {path}); });
    });
    f.app.clear_events();
    EXPECT_EQ(f.ask(Json{{"name", "Sans-Regular"}}), std::vector<std::string>{path});
    asked.set_value();
    ASSERT_TRUE(f.app.pump_until([&] { return f.app.events().size() >= 2; }));
    writer.run([] {});
    EXPECT_EQ(f.fm->scope(path), platform::kScopeNone);
    flagged += static_cast<int>(active_of(*f.db, path));
  }
  EXPECT_EQ(flagged, 0) << "rounds that flagged a file no longer registered";
}

// Every case is answered with nothing. Only the refused file reached the font manager; the others
// were rejected before it.
TEST(AutoActivation, UnusableUnknownDisabledOrRefusedRequestsAnswerNothing) {
  AutoFixture f;
  const std::optional<Json> requests[] = {
      std::nullopt,                       // no attributes
      Json::object(),                     // no name
      Json{{"name", 42}},                 // not a string
      Json{{"name", "Nope-Regular"}},     // unknown
      Json{{"name", "sans-regular"}},     // names differ in case
      Json{{"name", "Helvetica"}},        // system fonts are not served
      Json{{"name", "Refused-Regular"}},  // the font manager refuses
  };
  for (const auto& r : requests) EXPECT_TRUE(f.ask(r).empty()) << (r ? r->dump() : "absent");
  f.activator->enabled->store(false);
  EXPECT_TRUE(f.ask(Json{{"name", "Sans-Regular"}}).empty());

  auto calls = f.fm->calls();
  ASSERT_EQ(calls.size(), 1u);  // only the refused one reached the font manager
  EXPECT_EQ(calls[0].op, "register");
  EXPECT_EQ(calls[0].paths, std::vector<std::string>{"/lib/Refused.ttf"});
  EXPECT_EQ(calls[0].scope, platform::kScopeSession);
  f.source->close();
  f.request_thread.join();
  f.event_thread.join();  // the channel closes with its sender: nothing was sent
  // `join` throws on a thread that is not joinable, so empty threads are put back for the
  // destructor to join.
  f.request_thread = std::thread([] {});
  f.event_thread = std::thread([] {});
  EXPECT_TRUE(f.app.events().empty());
  EXPECT_EQ(active_of(*f.db, "/lib/Refused.ttf"), 0);
}

// After the rebuild, a deleted name is gone from the index and a new one, whatever its source, is
// served.
TEST(AutoActivation, IndexIsSwappedWholeOnRebuild) {
  AutoFixture f;
  gbtest::in_queue([&] {
    return f.db->with(
        [](db::Connection& c) { return c.execute("DELETE FROM font WHERE ps_name = ?1", "Sans-Regular"); });
  });
  insert_face(*f.db, "/lib/New.otf", "New-Bold", "google");
  autoactivate::rebuild_auto_activation_index(f.app);
  EXPECT_TRUE(f.ask(Json{{"name", "Sans-Regular"}}).empty());
  EXPECT_EQ(f.ask(Json{{"name", "New-Bold"}}), std::vector<std::string>{"/lib/New.otf"});
}

// With no request source, the request thread logs the warning and ends. Its channel closes, which
// ends the event thread as well.
TEST(AutoActivation, UnavailableSourceWarnsAndEndsBothThreads) {
  gbtest::LogCapture log("glyphbarn_lib::autoactivate");
  gbtest::TestApp app;
  AutoActivator activator;
  auto channel = std::make_shared<autoactivate::ActivationChannel>();
  auto t1 = autoactivate::spawn_auto_activation_thread(activator.ps_index, activator.enabled, channel,
                                                       std::make_shared<platform::UnavailableFontRequestSource>(),
                                                       std::make_shared<FakeFontManager>());
  auto t2 = autoactivate::spawn_activation_event_thread(app, channel);
  t1.join();
  t2.join();
  EXPECT_TRUE(channel->closed());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"font request run loop source unavailable; auto-activation disabled\n"});
}

// While a request thread answers from the index, each change reads the library at once (no
// answer waits on the database); once the thread has ended (the source is unavailable, as on
// Linux), a change only marks the index, and the next look-up reads it, once for any number of
// changes. Either way a look-up answers from the newest read, and a failed read keeps the map.
TEST(AutoActivation, IndexReadsAtOnceWhileAnsweredElseAtTheNextLookUp) {
  struct Case {
    const char* name;
    bool answered;
    int reads_before_look_up;
  };
  // Per the comment above: with a request thread answering, each refresh reads at once (2 reads
  // before any look-up). Without one, refreshes only mark the index and the first look-up reads
  // once.
  for (const Case& c : {Case{"a request thread answers", true, 2}, Case{"the source is unavailable", false, 0}}) {
    SCOPED_TRACE(c.name);
    AutoActivator activator;
    auto source =
        c.answered ? std::shared_ptr<platform::FontRequestSource>(std::make_shared<platform::QueueFontRequestSource>())
                   : std::make_shared<platform::UnavailableFontRequestSource>();
    auto thread = autoactivate::spawn_auto_activation_thread(activator.ps_index, activator.enabled,
                                                             std::make_shared<autoactivate::ActivationChannel>(),
                                                             source, std::make_shared<FakeFontManager>());
    // For the second case the request thread must have ended before the refreshes.
    if (!c.answered) thread.join();
    int reads = 0;
    auto reader = [&reads] {
      ++reads;
      return std::optional<autoactivate::PsIndex::Map>({{"A-Regular", "/lib/a" + std::to_string(reads) + ".ttf"}});
    };
    activator.ps_index->refresh(reader);
    activator.ps_index->refresh(reader);
    EXPECT_EQ(reads, c.reads_before_look_up);
    // The answered case's newest read is the second (a2); the other case read only once, at the
    // look-up (a1).
    const std::string newest = "/lib/a" + std::to_string(c.answered ? 2 : 1) + ".ttf";
    EXPECT_EQ(activator.ps_index->find("A-Regular"), newest);
    EXPECT_EQ(activator.ps_index->find("A-Regular"), newest);
    activator.ps_index->refresh([] { return std::optional<autoactivate::PsIndex::Map>(); });
    EXPECT_EQ(activator.ps_index->find("A-Regular"), newest) << "a failed read keeps the map";
    // The failing reader does not count. Its result replaced nothing, and no further read
    // followed.
    EXPECT_EQ(reads, c.answered ? 2 : 1);
    if (c.answered) {
      // The source is cast back to its queue type to close it, which ends the thread.
      std::static_pointer_cast<platform::QueueFontRequestSource>(source)->close();
      thread.join();
    }
  }
}

// The expected names: the outermost ".app" bundle names the application, otherwise the last path
// component does. A trailing slash gives an empty name, and an invalid byte becomes U+FFFD (EF BF
// BD).
TEST(AppName, FromTheExecutablePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/Applications/Example.app/Contents/MacOS/Example", "Example"},
      {"/usr/local/bin/render", "render"},
      {"/Applications/Outer.app/Contents/Library/Inner.app/Contents/MacOS/Inner", "Outer"},
      {"/opt/tool/", ""},
      {"/opt/bad\xff"
       "name",
       "bad\xef\xbf\xbdname"},
  };
  for (const auto& c : cases) EXPECT_EQ(autoactivate::app_name_from_path(c.path), c.name) << c.path;
}

// The name comes from the `<proc>/<pid>/exe` link. A " (deleted)" suffix is dropped, a ".app"
// folder names the application, and a pid without an entry gives "pid <pid>".
TEST(AppName, FromTheProcessFolder) {
  gbtest::TempDir proc;
  fs::create_directories(proc.path() / "41");
  fs::create_symlink("/usr/local/bin/render (deleted)", proc.path() / "41" / "exe");
  fs::create_directories(proc.path() / "42");
  fs::create_symlink("/opt/Sketchpad.app/bin/sketchpad", proc.path() / "42" / "exe");
  EXPECT_EQ(autoactivate::requesting_app_name(41, proc.path().string()), "render");
  EXPECT_EQ(autoactivate::requesting_app_name(42, proc.path().string()), "Sketchpad");
  EXPECT_EQ(autoactivate::requesting_app_name(43, proc.path().string()), "pid 43");
}

}  // namespace

namespace {

TEST(AutoActivation, StartSharesTheSettingsFlagAndServesFromTheRegisteredSource) {
  gbtest::TestApp app;
  auto flag = std::make_shared<autoactivate::EnabledFlag>(true);
  app.manage(flag);
  auto source = std::make_shared<platform::QueueFontRequestSource>();
  app.manage<platform::FontRequestSource>(source);
  app.manage<platform::FontManager>(std::make_shared<FakeFontManager>());
  // Starting uses the `EnabledFlag`, request source and font manager registered in the app, and
  // registers the `AutoActivator` it creates.
  ASSERT_TRUE(autoactivate::start_auto_activation(app));
  auto activator = app.state<AutoActivator>();
  EXPECT_TRUE(activator->enabled->load());
  // The activator reads the same flag object, so turning the setting off stops answers at once.
  flag->on.store(false);  // what saving the settings does
  EXPECT_FALSE(activator->enabled->load());
  activator->ps_index->replace({{"A-Regular", "/lib/a.ttf"}});
  EXPECT_TRUE(source->submit(FontRequest{Json{{"name", "A-Regular"}}, 1}).get().empty());
  flag->on.store(true);
  EXPECT_EQ(source->submit(FontRequest{Json{{"name", "A-Regular"}}, 1}).get(), std::vector<std::string>{"/lib/a.ttf"});
  ASSERT_TRUE(app.pump_until([&] { return app.events_named("fonts://changed").size() == 1; }));
  source->close();
}

}  // namespace
