// The folder watcher's loop with a fake file-event service and a short quiet period.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "platform/file_events.h"
#include "support/fake_file_events.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/log_capture.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "watcher/folder_watcher.h"

using namespace std::chrono_literals;
using glyphbarn_lib::AppHandle;
using glyphbarn_lib::watcher::FolderWatcher;
using glyphbarn_lib::watcher::match_root;

namespace {

// Records the ids handed to the rescan hook. The hook runs on the watcher's thread while the test
// reads on its own, so every access takes the mutex.
class Rescans {
 public:
  // Appends in call order and keeps duplicates, so a test that compares the whole list also
  // catches a second rescan of the same folder.
  void operator()(AppHandle&, std::int64_t id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while the watcher goes on
  // appending.
  std::vector<std::int64_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // Polls every 5 ms until at least n ids have arrived. It returns false once the limit passes, so
  // an ASSERT ends the test instead of letting it hang. Because it checks ">= n", tests sleep
  // afterwards and compare ids() exactly to rule out extra rescans.
  bool wait_count(std::size_t n, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ids().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> ids_;
};

struct Fixture {
  // The fake is handed to the app before start_folder_watcher receives that app. The hook captures
  // this, which is why the watcher is stopped in the destructor.
  explicit Fixture(std::chrono::milliseconds quiet = 100ms) {
    app.manage<glyphbarn_lib::platform::FileEvents>(fake);
    glyphbarn_lib::watcher::WatcherOptions options;
    options.quiet = quiet;
    options.rescan = [this](AppHandle& a, std::int64_t id) { rescans(a, id); };
    watcher = glyphbarn_lib::watcher::start_folder_watcher(app, options);
  }
  // stop() runs in the destructor body, before any member is destroyed, so rescans still exists
  // while the watcher shuts down.
  ~Fixture() { watcher->stop(); }
  gbtest::TestApp app;
  std::shared_ptr<gbtest::FakeFileEvents> fake = std::make_shared<gbtest::FakeFileEvents>();
  Rescans rescans;
  std::shared_ptr<FolderWatcher> watcher;
};

// The match is by whole path component. "/a/Fonts2/b.otf" starts with the string "/a/Fonts" yet
// maps to 2, and "/a/Fonts3" matches no root.
TEST(WatchMatch, FirstWatchedFolderHoldingThePath) {
  std::map<std::string, std::int64_t> roots{{"/a/Fonts", 1}, {"/a/Fonts2", 2}};
  EXPECT_EQ(match_root(roots, "/a/Fonts2/b.otf"), 2);
  EXPECT_EQ(match_root(roots, "/a/Fonts/b.otf"), 1);
  EXPECT_EQ(match_root(roots, "/a/Fonts3/b.otf"), std::nullopt);
}

// Six changes 20 ms apart span about 120 ms, each inside the 300 ms quiet period. So no rescan has
// happened right after the loop, exactly one comes later, and 400 ms of idle ticks add none.
TEST(WatchLoop, BurstGivesOneRescanAfterTheQuietPeriod) {
  Fixture f(300ms);
  f.watcher->watch(7, "/w/Fonts");
  for (int i = 0; i < 6; ++i) {  // gaps well under the quiet period postpone the rescan
    f.fake->change("/w/Fonts/f" + std::to_string(i) + ".ttf");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(f.rescans.ids().empty());
  ASSERT_TRUE(f.rescans.wait_count(1));
  std::this_thread::sleep_for(400ms);  // several idle ticks: nothing more
  EXPECT_EQ(f.rescans.ids(), std::vector<std::int64_t>{7});
}

// /b is hit first, so 2 is rescanned before 1. The /a/Fonts2 path belongs to no root, and the
// event on the root path /a/Fonts itself adds no second rescan of 1.
TEST(WatchLoop, TwoRootsInFirstHitOrderAndUnmatchedPathsIgnored) {
  Fixture f;
  f.watcher->watch(1, "/a/Fonts");
  f.watcher->watch(2, "/b/Fonts");
  f.fake->change("/b/Fonts/x.ttf");
  f.fake->change("/a/Fonts2/not-watched.ttf");
  f.fake->change("/a/Fonts/y.ttf");
  f.fake->change("/b/Fonts/z.ttf");
  f.fake->change("/a/Fonts");
  ASSERT_TRUE(f.rescans.wait_count(2));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.rescans.ids(), (std::vector<std::int64_t>{2, 1}));
}

// The change under /a/Fonts is pending when its folder is unwatched, so only 2 is rescanned.
// wait_registered makes the fake's call list include the unwatch before it is compared.
TEST(WatchLoop, FolderUnwatchedBeforeTheDeadlineIsNotRescanned) {
  Fixture f(200ms);
  f.watcher->watch(1, "/a/Fonts");
  f.watcher->watch(2, "/b/Fonts");
  f.fake->change("/a/Fonts/x.ttf");
  f.watcher->unwatch("/a/Fonts");
  f.fake->change("/b/Fonts/y.ttf");
  ASSERT_TRUE(f.rescans.wait_count(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.rescans.ids(), std::vector<std::int64_t>{2});
  f.watcher->wait_registered();
  EXPECT_EQ(f.fake->calls(), (std::vector<std::string>{"watch /a/Fonts", "watch /b/Fonts", "unwatch /a/Fonts"}));
}

// A watch that fails is logged but keeps its id among the roots. Watching /a/Fonts a second time
// replaces id 5 with 6 rather than adding an entry.
TEST(WatchLoop, FolderThatCannotBeWatchedStaysAmongTheRoots) {
  gbtest::LogCapture log("glyphbarn_lib::watcher");
  Fixture f;
  f.watcher->watch(4, "/missing/Fonts");
  f.watcher->watch(5, "/a/Fonts");
  f.watcher->watch(6, "/a/Fonts");  // the same path gets the new id
  f.watcher->wait_registered();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"can't watch /missing/Fonts: No such file or directory (os error 2)\n"});
  auto roots = f.watcher->roots();
  // The map is shared with the watcher's thread, so it is read only under its mutex.
  std::lock_guard lock(roots->mutex);
  EXPECT_EQ(roots->map, (std::map<std::string, std::int64_t>{{"/a/Fonts", 6}, {"/missing/Fonts", 4}}));
}

// The fake reports the root as re-armed, which must produce exactly one rescan of id 3.
TEST(WatchLoop, ReArmedRootIsRescannedOnce) {
  Fixture f;
  f.watcher->watch(3, "/r/Fonts");
  f.fake->script_rearm({"/r/Fonts"});
  ASSERT_TRUE(f.rescans.wait_count(1));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.rescans.ids(), std::vector<std::int64_t>{3});
}

TEST(WatchRegistration, WatchReturnsBeforeTheTreeIsWalkedAndRescansOnceWatched) {
  // A registration that takes long (a huge tree): watch() returns at once with the folder among
  // the roots; the walk happens on the watcher's own thread, and once it is done the folder asked
  // to be rescanned is.
  Fixture f;
  // While held, the fake's watch call blocks, standing in for a slow tree walk. watch() must still
  // return within 10 s.
  f.fake->hold_watches(true);
  auto returned = std::async(std::launch::async, [&] { f.watcher->watch(9, "/huge/Fonts", true); });
  const bool in_time = returned.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "watch() waited for the registration";
  {
    auto roots = f.watcher->roots();
    std::lock_guard lock(roots->mutex);
    EXPECT_TRUE(roots->map.contains("/huge/Fonts"));
  }
  // The rescan asked for by the third argument waits for the registration, so none has happened
  // while the fake holds it.
  EXPECT_TRUE(f.rescans.ids().empty());
  f.fake->hold_watches(false);
  f.watcher->wait_registered();
  EXPECT_EQ(f.fake->calls(), std::vector<std::string>{"watch /huge/Fonts"});
  ASSERT_TRUE(f.rescans.wait_count(1));
  EXPECT_EQ(f.rescans.ids(), std::vector<std::int64_t>{9});
}

// The fake fails the registration of "/a/throws". If the waiter is not released within 10 s,
// stop() frees it so join() cannot hang. The next watch must still reach the fake.
TEST(WatchRegistration, ARegistrationThatThrowsReleasesItsWaitersAndTheNextOneIsMade) {
  Fixture f;
  f.watcher->watch(1, "/a/throws");
  std::promise<void> released;
  auto done = released.get_future();
  std::thread waiter([&] {
    f.watcher->wait_registered();
    released.set_value();
  });
  const bool in_time = done.wait_for(10s) == std::future_status::ready;
  if (!in_time) f.watcher->stop();  // lets the waiter go, so the test ends
  waiter.join();
  ASSERT_TRUE(in_time) << "a waiter stayed after the registration threw";
  f.watcher->watch(2, "/b/Fonts");
  f.watcher->wait_registered();
  EXPECT_EQ(f.fake->calls(), (std::vector<std::string>{"watch /a/throws", "watch /b/Fonts"}));
}

// Both threads wait on one shared future, so they race on the same new path. watch_if_new
// returning true exactly once per round means one owner, and 200 fake calls mean one registration
// per path.
TEST(WatchRegistration, OfTwoWatchesOfOneNewFolderAtOnceExactlyOneOwnsIt) {
  Fixture f;
  for (int round = 0; round < 200; ++round) {
    const std::string path = "/r/" + std::to_string(round);
    std::promise<void> go;
    auto start = go.get_future().share();
    auto one = std::async(std::launch::async, [&] {
      start.wait();
      return f.watcher->watch_if_new(1, path);
    });
    auto two = std::async(std::launch::async, [&] {
      start.wait();
      return f.watcher->watch_if_new(1, path);
    });
    go.set_value();
    ASSERT_EQ(int(one.get()) + int(two.get()), 1) << path;
  }
  f.watcher->wait_registered();
  EXPECT_EQ(f.fake->calls().size(), 200u);
}

// Folder kinds come from the database, so both folders are registered through the writer queue
// first. The link rules then arrive in watch order: user Anywhere, shared InsideRoot.
TEST(WatchRegistration, EachKindOfFolderFollowsItsScansLinkRule) {
  using glyphbarn_lib::platform::FollowLinks;
  gbtest::TempDir tmp;
  Fixture f;
  auto db = *glyphbarn_lib::db::Db::open(tmp.path() / "library.db");
  f.app.manage(db);
  const auto user = *gbtest::in_queue([&] { return db->register_folder("/u/Fonts", glyphbarn_lib::db::kFolderUser); });
  const auto shared =
      *gbtest::in_queue([&] { return db->register_folder("/t/Team", glyphbarn_lib::db::kFolderShared); });
  f.watcher->watch(user, "/u/Fonts");
  f.watcher->watch(shared, "/t/Team");
  f.watcher->wait_registered();
  EXPECT_EQ(f.fake->links(), (std::vector<FollowLinks>{FollowLinks::Anywhere, FollowLinks::InsideRoot}));
}

TEST(WatchRegistration, FolderCommandsAnswerWithoutWaitingForTheWatch) {
  // With every registration held up, adding a folder and a shared library still answer; their
  // watches follow, each with its kind's link rule.
  using glyphbarn_lib::platform::FollowLinks;
  gbtest::LibraryApp lib;
  const auto user_dir = lib.root / "Mine", team_dir = lib.root / "Team";
  std::filesystem::create_directories(user_dir);
  std::filesystem::create_directories(team_dir);
  // The hold is released only after both commands return. If either command waited for its watch,
  // it would block here and the test would never end.
  lib.events->hold_watches(true);
  auto added = lib.call("add_folder", {{"path", user_dir.string()}});
  auto shared = lib.call("add_shared_library", {{"path", team_dir.string()}});
  lib.events->hold_watches(false);
  EXPECT_TRUE(added) << added.error();
  EXPECT_TRUE(shared) << shared.error();
  lib.watcher->wait_registered();
  EXPECT_EQ(lib.events->calls(),
            (std::vector<std::string>{"watch " + user_dir.string(), "watch " + team_dir.string()}));
  EXPECT_EQ(lib.events->links(), (std::vector<FollowLinks>{FollowLinks::Anywhere, FollowLinks::InsideRoot}));
}

}  // namespace
