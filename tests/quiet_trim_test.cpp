// Returning memory once the commands are quiet: one trim per burst, never sooner than the quiet
// time after the last answer, each stage after its own quiet time, and every answered command
// (quick or task) counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/quiet_trim.h"
#include "db/db.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "util/json.h"

namespace {

using namespace std::chrono_literals;
using glyphbarn_lib::QuietTrim;
using Clock = QuietTrim::Clock;

// The times at which the trim ran.
struct Trims {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  QuietTrim::Release fn() {
    return [this](glyphbarn_lib::AppHandle&) {
      std::lock_guard lock(mutex);
      at.push_back(Clock::now());
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return at.size();
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = Clock::now() + timeout;
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(QuietTrim, OneTrimPerBurstAfterTheQuietTime) {
  Trims trims;
  QuietTrim trim(200ms, trims.fn());
  gbtest::TempHome home;
  gbtest::TestApp app;  // its runtime is joined before the trim goes
  Clock::time_point last;
  for (int burst = 1; burst <= 2; ++burst) {
    // Answers spread over longer than the quiet time, each well inside it of the one before.
    for (int i = 0; i < 15; ++i) {
      last = Clock::now();
      trim.touch(app);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(wait_for([&] { return trims.count() == static_cast<std::size_t>(burst); }));
    std::lock_guard lock(trims.mutex);
    EXPECT_GE(trims.at.back() - last, 200ms) << "burst " << burst;
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(trims.count(), 2u) << "no trim without answers";
}

// Stages with their own quiet times: each runs once per burst, the shorter first, and a command
// between the two stages holds back the longer one until it has its whole quiet time again.
TEST(QuietTrim, EachStageRunsAfterItsOwnQuietTime) {
  Trims short_stage, long_stage;
  QuietTrim trim({{60ms, short_stage.fn()}, {300ms, long_stage.fn()}});
  gbtest::TempHome home;
  gbtest::TestApp app;
  trim.touch(app);
  ASSERT_TRUE(wait_for([&] { return short_stage.count() == 1; }));
  EXPECT_EQ(long_stage.count(), 0u);
  std::this_thread::sleep_for(100ms);
  const auto last = Clock::now();
  trim.touch(app);
  ASSERT_TRUE(wait_for([&] { return long_stage.count() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(short_stage.count(), 2u);
  EXPECT_EQ(long_stage.count(), 1u);
  std::lock_guard lock(long_stage.mutex);
  EXPECT_GE(long_stage.at.front() - last, 300ms);
}

TEST(QuietTrim, EveryAnsweredCommandCounts) {
  gbtest::TempHome home;
  gbtest::TestApp app;
  Trims trims;
  app.manage(std::make_shared<QuietTrim>(50ms, trims.fn()));
  // app_info answers inside the call, list_families as a task through the main thread.
  for (const char* name : {"app_info", "list_families"}) {
    SCOPED_TRACE(name);
    const std::size_t before = trims.count();
    std::atomic<bool> answered{false};
    ASSERT_TRUE(glyphbarn_lib::invoke_handler(app, name, glyphbarn_lib::util::json::Json::object(),
                                              [&](glyphbarn_lib::CommandResult) { answered = true; }));
    ASSERT_TRUE(app.pump_until([&] { return answered.load(); }));
    EXPECT_TRUE(wait_for([&] { return trims.count() == before + 1; }));
  }
}

// The last stage: the read connection copies the family list's columns before the library file
// is unmapped, so the lists after the pause need none of its pages.
TEST(QuietTrim, TheDatabaseStageCopiesTheListsColumnsBeforeItLetsTheFileGo) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  gbtest::insert_face(*db, {.family = "Quiet"});
  gbtest::TestApp app;
  app.manage(db);
  QuietTrim::default_stages().back().release(app);
  EXPECT_TRUE(db->with_list_rows([](glyphbarn_lib::db::Connection&, std::string_view table) {
    return table == glyphbarn_lib::db::Db::kListCopy;
  }));
}

}  // namespace
