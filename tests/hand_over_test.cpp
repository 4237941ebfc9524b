// A later start's hand-over of its files to the application serving the library: what the
// application reads from the socket, what a start sends, and the start's road through a running,
// starting, failed or ending application.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/hand_over.h"
#include "support/test_app.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;

namespace {

// What the application reads when `bytes` arrive and the sender then closes.
std::expected<HandOver, std::string> read_bytes(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread writer([&] {
    (void)util::send_all(fds[1], bytes);
    ::close(fds[1]);
  });
  auto request = read_hand_over(fds[0]);
  writer.join();
  ::close(fds[0]);
  return request;
}

}  // namespace

TEST(HandOver, TheApplicationReadsOnlyAbsoluteTextPathsAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> paths;  // when taken
    std::string refused;             // when not
  };
  const std::string long_line = "open\n\"/" + std::string(kHandOverLineCap, 'a') + "\"\n\n";
  const Case cases[] = {
      {"show", "show\n", {}, ""},
      {"open", "open\n\"/a b.otf\"\n\"/f\\u00e4cher/x\\ny.otf\"\n\n", {"/a b.otf", "/f\u00e4cher/x\ny.otf"}, ""},
      {"what follows the end is not read", "open\n\"/a.otf\"\n\ngarbage", {"/a.otf"}, ""},
      {"relative", "open\n\"a.otf\"\n\n", {}, "a path must be absolute: a.otf"},
      {"empty path", "open\n\"\"\n\n", {}, "a path must be absolute: "},
      {"NUL", "open\n\"/a\\u0000.pdf\"\n\n", {}, "path contains a NUL character"},
      {"not UTF-8", "open\n\"/a\xff.otf\"\n\n", {}, "a path is not valid UTF-8"},
      {"not a string", "open\n[\"/a.otf\"]\n\n", {}, "a path line is not a JSON string: array"},
      {"not JSON", "open\n/a.otf\n\n", {}, "a path line is not JSON"},
      {"no path", "open\n\n", {}, "no path to open"},
      {"cut short", "open\n\"/a.otf\"\n", {}, "the request ended before its end"},
      {"nothing", "", {}, "the request ended before its end"},
      {"unknown", "activate Inter\n", {}, "unknown request"},
      {"a line too long", long_line, {}, "a line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto got = read_bytes(c.bytes);
    if (c.refused.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(got->paths, c.paths) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().rfind(c.refused, 0), 0u) << c.what << ": " << got.error();
    }
  }
}

TEST(HandOver, WhatAStartSendsIsReadBackUnchanged) {
  const HandOver request{{"/plain.otf", "/with \"quotes\" and \\ backslash.ttf", "/line\nbreak.pdf",
                          "/\u00fcml\u00e4ut/\u4e2d\u6587.ttc", "/tab\there.otf"}};
  auto back = read_bytes(hand_over_text(request));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->paths, request.paths);
  back = read_bytes(hand_over_text(HandOver{}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->paths.empty());
}

TEST(HandOver, AStartNamesTheExistingEntriesItWasGivenAsAbsolutePaths) {
  gbtest::TempDir dir;
  const fs::path here = fs::current_path();
  fs::create_directories(dir.path() / "in");
  std::ofstream(dir.path() / "in" / "Inter.ttf") << "x";
  std::ofstream(dir.path() / "Brochure.pdf") << "x";
  fs::current_path(dir.path() / "in");
  auto request = hand_over_from_arguments(
      {"glyphbarn-app", "Inter.ttf", "missing.otf", "--version", (dir.path() / "Brochure.pdf").string(), "."});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->paths,
            (std::vector<std::string>{(dir.path() / "in" / "Inter.ttf").string(),
                                      (dir.path() / "Brochure.pdf").string(), (dir.path() / "in" / ".").string()}));
  // A name that no request can carry is said, and nothing is handed over.
  const std::string bad = "bad\xff.otf";
  std::ofstream(dir.path() / "in" / bad) << "x";
  auto refused = hand_over_from_arguments({"glyphbarn-app", "Inter.ttf", bad});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "glyphbarn: can't hand over bad\uFFFD.otf: its name is not valid UTF-8");
  // Nothing named: the request shows the window.
  auto none = hand_over_from_arguments({"glyphbarn-app"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->paths.empty());
  fs::current_path(here);
}

// The application's side and a start's side over a real socket: the paths arrive, the answer is
// said, a start waits for an application that does not serve yet, goes its own way once the
// library's lock is free, and gives up after its patience with the socket's path.
class HandOverRoad : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() / "open.sock"; }

  HandOverHooks hooks() {
    HandOverHooks h;
    h.running = [this] {
      RunningInstance other;
      other.held = held_.load();
      if (reason_) other.reason = reason_;
      return other;
    };
    h.socket_path = [this] { return path_; };
    h.sleep = [this](std::chrono::milliseconds) {
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    h.patience = std::chrono::milliseconds(60'000);
    return h;
  }

  // Serves at `path_`, answering every request with `answer_`.
  void serve(uid_t peer = ::getuid()) {
    auto served = serve_hand_overs(
        path_,
        [this](HandOver request, std::function<void(std::string)> answer) {
          {
            std::lock_guard lock(mutex_);
            taken_.push_back(request.paths);
          }
          answer(answer_);
        },
        peer);
    ASSERT_TRUE(served) << served.error();
  }

  std::vector<std::vector<std::string>> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

  gbtest::TempDir dir_;
  fs::path path_;
  std::atomic<bool> held_{true};
  std::optional<std::string> reason_;
  std::string answer_;
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> taken_;
};

TEST_F(HandOverRoad, TheRunningApplicationTakesTheFilesOrSaysWhyNot) {
  // A file left where the socket goes (an application that ended) is replaced.
  std::ofstream(path_) << "stale";
  serve();
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const HandOver fonts{{"/in/Inter.ttf", "/in/Brochure.pdf"}};
  auto handed = hand_over_to_running_app(fonts, hooks());
  EXPECT_EQ(handed.outcome, HandOverResult::Outcome::Taken) << handed.reason;
  auto shown = hand_over_to_running_app(HandOver{}, hooks());
  EXPECT_EQ(shown.outcome, HandOverResult::Outcome::Taken) << shown.reason;
  EXPECT_EQ(taken(), (std::vector<std::vector<std::string>>{fonts.paths, {}}));

  answer_ = "Failed to setup app: Not a directory (os error 20)";
  auto refused = hand_over_to_running_app(fonts, hooks());
  EXPECT_EQ(refused.outcome, HandOverResult::Outcome::Refused);
  EXPECT_EQ(refused.reason, "glyphbarn: Failed to setup app: Not a directory (os error 20)");
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(HandOverRoad, AStartWaitsForAStartingApplicationAndGoesOnWhenItHasGone) {
  // Starting: the lock is held, its socket comes at the 4th pause.
  on_sleep_ = [this](int n) {
    if (n == 4) serve();
  };
  auto handed = hand_over_to_running_app(HandOver{{"/a.otf"}}, hooks());
  EXPECT_EQ(handed.outcome, HandOverResult::Outcome::Taken) << handed.reason;
  EXPECT_EQ(sleeps_, 4);
  EXPECT_EQ(taken().size(), 1u);

  // The lock is free: nobody serves, and nothing is sent.
  held_ = false;
  sleeps_ = 0;
  auto free = hand_over_to_running_app(HandOver{{"/a.otf"}}, hooks());
  EXPECT_EQ(free.outcome, HandOverResult::Outcome::NobodyServes);
  EXPECT_EQ(taken().size(), 1u);

  // Its start failed and it says why on its lock: said at once.
  held_ = true;
  reason_ = "Failed to setup app: disk full";
  auto failed = hand_over_to_running_app(HandOver{{"/a.otf"}}, hooks());
  EXPECT_EQ(failed.outcome, HandOverResult::Outcome::Refused);
  EXPECT_EQ(failed.reason, "glyphbarn: Failed to setup app: disk full");
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(HandOverRoad, AnApplicationThatEndsWithoutAnsweringLeavesTheLibraryToTheStart) {
  // Accepts, reads, and closes without an answer, as an application ending does; its lock is
  // free after the second close.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  std::thread ending([&] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(listener, nullptr, nullptr);
      char buf[256];
      (void)!::read(c, buf, sizeof buf);
      if (i == 1) held_ = false;
      ::close(c);
    }
  });
  auto r = hand_over_to_running_app(HandOver{{"/a.otf"}}, hooks());
  ending.join();
  ::close(listener);
  EXPECT_EQ(r.outcome, HandOverResult::Outcome::NobodyServes) << r.reason;
}

TEST_F(HandOverRoad, AnotherUsersStartIsNotServedAndAStartGivesUpAfterItsPatience) {
  serve(::getuid() + 1);
  auto h = hooks();
  h.patience = std::chrono::milliseconds(300);
  auto r = hand_over_to_running_app(HandOver{{"/a.otf"}}, h);
  EXPECT_EQ(r.outcome, HandOverResult::Outcome::Refused);
  EXPECT_EQ(r.reason.rfind("glyphbarn: Glyphbarn is already running but did not answer at " + path_.string(), 0), 0u)
      << r.reason;
  EXPECT_TRUE(taken().empty());

  // No socket at all, ever.
  fs::remove(path_);
  sleeps_ = 0;
  r = hand_over_to_running_app(HandOver{}, h);
  EXPECT_EQ(r.outcome, HandOverResult::Outcome::Refused);
  EXPECT_NE(r.reason.find("(No such file or directory (os error 2))"), std::string::npos) << r.reason;
  EXPECT_GT(sleeps_, 0);
}
