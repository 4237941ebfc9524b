/*
 * Checks event-name validation and the `TestApp` double used by the other tests: it records
 * events, turns payloads that break a declared shape into non-fatal test failures, runs its
 * main-thread queue on the draining thread, and keeps one state object per type. `gtest-spi.h`
 * supplies `EXPECT_NONFATAL_FAILURE`.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/test_app.h"
#include "util/json.h"

using glyphbarn_lib::is_valid_event_name;

TEST(EventName, AcceptsOnlyTheAllowedCharacters) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The accepted cases use ASCII letters, digits, ':', '/', '-' and '_'. An empty name, a space, a
  // quote, a non-ASCII letter and a dot are each refused.
  const Case cases[] = {
      {"fonts://changed", true},
      {"open-documents", true},
      {"menu", true},
      {"import://progress", true},
      {"a_b:c/d-1", true},
      {"", false},
      {"bad name", false},
      {"x\"y", false},
      {"ünicode", false},
      {"a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
}

TEST(TestApp, RecordsEventsAndRefusesInvalidNames) {
  gbtest::TestApp app;
  EXPECT_TRUE(app.emit("fonts://changed", nullptr));
  // `unlisted` skips the list of known names but not the character check. The emit fails and
  // nothing is recorded.
  EXPECT_FALSE(app.emit(glyphbarn_lib::EventName::unlisted("bad name"), nullptr));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "fonts://changed");
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST(TestApp, FailsATestWhosePayloadIsNotTheDeclaredShape) {
  gbtest::TestApp app;
  // Listed names carry a payload shape, and a missing key fails the test with a message naming the
  // key. The shape expects the camel-case `psName`, so `ps_name` counts as missing.
  EXPECT_NONFATAL_FAILURE(app.emit("activation://progress", glyphbarn_lib::util::json::Json{{"done", 1}}),
                          "key `total` missing");
  EXPECT_NONFATAL_FAILURE(app.emit("auto://activated", glyphbarn_lib::util::json::Json{{"app", "A"}, {"ps_name", "B"}}),
                          "key `psName` missing");
  // Unlisted names chosen at run time have no declared shape.
  EXPECT_TRUE(
      app.emit(glyphbarn_lib::EventName::unlisted("test://burst"), glyphbarn_lib::util::json::Json{{"seq", 1}}));
}

TEST(TestApp, MainThreadQueueRunsOnTheDrainingThread) {
  gbtest::TestApp app;
  bool ran_on_main = false;
  // The task posts from a runtime thread. `pump_until` runs the main queue on this thread until
  // the flag is set, and the flag is true only if the closure ran here.
  app.runtime().spawn([&] { app.post_main([&] { ran_on_main = app.on_main_thread(); }); });
  EXPECT_TRUE(app.pump_until([&] { return ran_on_main; }));
}

TEST(TestApp, StateRegistryByType) {
  gbtest::TestApp app;
  struct Thing {
    int v;
  };
  EXPECT_EQ(app.try_state<Thing>(), nullptr);
  app.manage(std::make_shared<Thing>(Thing{7}));
  // A second `manage` of the same type is ignored; the first object stays.
  app.manage(std::make_shared<Thing>(Thing{8}));  // never replaced
  EXPECT_EQ(app.state<Thing>()->v, 7);
}
