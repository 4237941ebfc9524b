// The inotify backend in temporary folders. Events arrive on the backend's own thread; a test
// that expects silence writes a sentinel file afterwards and checks that the sentinel is the
// first thing reported (inotify keeps the order of events).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_events.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using glyphbarn_lib::platform::FileEvents;
using glyphbarn_lib::platform::FollowLinks;
constexpr FollowLinks kAnywhere = FollowLinks::Anywhere;

namespace {

class Recorder {
 public:
  explicit Recorder(FileEvents& events) {
    events.set_handler([this](std::string path) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(std::move(path));
      }
      cv_.notify_all();
    });
  }
  bool wait_for(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return std::count(paths_.begin(), paths_.end(), path) > 0; });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(paths_, {});
  }
  bool seen(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::count(paths_.begin(), paths_.end(), path) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

void write_file(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

struct Backend {
  Backend() : events(std::move(*glyphbarn_lib::platform::make_inotify_file_events())), rec(*events) {}
  ~Backend() { events->set_handler(nullptr); }
  std::unique_ptr<FileEvents> events;
  Recorder rec;
};

// Writes a sentinel into `dir` and returns what was reported before it (and since the last call).
std::vector<std::string> before_sentinel(Backend& b, const fs::path& dir) {
  static int n = 0;
  auto sentinel = (dir / ("sentinel" + std::to_string(++n))).string();
  write_file(sentinel);
  EXPECT_TRUE(b.rec.wait_for(sentinel));
  auto got = b.rec.take();
  got.erase(std::find(got.begin(), got.end(), sentinel), got.end());
  // Late events of earlier sentinels (the write's close) are not what the test is about.
  std::erase_if(got, [](const std::string& p) { return p.find("/sentinel") != std::string::npos; });
  return got;
}

// The inotify watches this process holds, as the kernel lists them.
std::size_t inotify_watches() {
  std::size_t n = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify" || ec) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify wd:")) ++n;
  }
  return n;
}

class FileEventsTest : public ::testing::Test {
 protected:
  gbtest::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::path root = base / "root";
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(FileEventsTest, FileInSubFolderCreatedAfterWatchingIsReportedFromTheCanonicalRoot) {
  Backend b;
  fs::create_directory_symlink(root, base / "alias");
  ASSERT_TRUE(b.events->watch((base / "alias").string(), kAnywhere));
  fs::create_directories(root / "a" / "b");
  auto file = root / "a" / "b" / "x.ttf";
  write_file(file);
  EXPECT_TRUE(b.rec.wait_for(file.string()));
  // A later change in the new folder comes from its own watch.
  auto second = root / "a" / "b" / "y.otf";
  write_file(second);
  EXPECT_TRUE(b.rec.wait_for(second.string()));
  for (const auto& p : b.rec.take()) EXPECT_EQ(p.rfind(root.string(), 0), 0u) << p;
}

TEST_F(FileEventsTest, FolderMovedInReportsItsFilesAndIsWatchedMovedOutIsDropped) {
  Backend b;
  fs::create_directories(base / "outside" / "pack" / "sub");
  write_file(base / "outside" / "pack" / "one.ttf");
  write_file(base / "outside" / "pack" / "sub" / "two.ttf");
  ASSERT_TRUE(b.events->watch(root.string(), kAnywhere));

  fs::rename(base / "outside" / "pack", root / "pack");
  EXPECT_TRUE(b.rec.wait_for((root / "pack" / "one.ttf").string()));
  EXPECT_TRUE(b.rec.wait_for((root / "pack" / "sub" / "two.ttf").string()));
  write_file(root / "pack" / "sub" / "three.ttf");
  EXPECT_TRUE(b.rec.wait_for((root / "pack" / "sub" / "three.ttf").string()));

  before_sentinel(b, root);
  fs::rename(root / "pack", base / "outside" / "gone");
  write_file(base / "outside" / "gone" / "sub" / "four.ttf");
  auto got = before_sentinel(b, root);
  EXPECT_FALSE(got.empty());
  for (const auto& p : got) EXPECT_EQ(p, (root / "pack").string());
}

TEST_F(FileEventsTest, LinkLoopEndsAndLinkedFoldersReportUnderTheRoot) {
  Backend b;
  fs::create_directories(root / "sub");
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", root / "linked");
  ASSERT_TRUE(b.events->watch(root.string(), kAnywhere));
  write_file(base / "elsewhere" / "x.ttf");
  EXPECT_TRUE(b.rec.wait_for((root / "linked" / "x.ttf").string()));
  write_file(root / "sub" / "y.ttf");
  EXPECT_TRUE(b.rec.wait_for((root / "sub" / "y.ttf").string()));
  // A folder link added later is followed too, and a new loop still ends.
  fs::create_directory_symlink(root / "sub", root / "sub" / "again");
  fs::create_directories(base / "later");
  fs::create_directory_symlink(base / "later", root / "late");
  EXPECT_TRUE(b.rec.wait_for((root / "late").string()));
  write_file(base / "later" / "z.ttf");
  EXPECT_TRUE(b.rec.wait_for((root / "late" / "z.ttf").string()));
}

TEST_F(FileEventsTest, InsideRootFollowsNoLinkOutOfTheRoot) {
  // A shared folder holding a link to "/" and one to a folder elsewhere: neither is watched,
  // nor is a link out made after watching; a link to a folder of its own is followed.
  fs::create_directories(root / "sub");
  fs::create_directories(base / "outside" / "more");
  fs::create_directory_symlink("/", root / "everything");
  fs::create_directory_symlink(base / "outside", root / "out");
  fs::create_directory_symlink(root / "sub", root / "near");
  const std::size_t before = inotify_watches();
  Backend b;
  ASSERT_TRUE(b.events->watch(root.string(), FollowLinks::InsideRoot));
  EXPECT_EQ(inotify_watches() - before, 2u) << "the root and sub only";

  fs::create_directory_symlink(base / "outside" / "more", root / "later");
  write_file(base / "outside" / "x.ttf");
  write_file(base / "outside" / "more" / "y.ttf");
  EXPECT_EQ(before_sentinel(b, root), std::vector<std::string>{(root / "later").string()});
  EXPECT_EQ(inotify_watches() - before, 2u);
  write_file(root / "sub" / "z.ttf");
  // Reported under whichever of its two paths the walk came to first.
  auto got = before_sentinel(b, root);
  EXPECT_TRUE(std::count(got.begin(), got.end(), (root / "sub" / "z.ttf").string()) +
                  std::count(got.begin(), got.end(), (root / "near" / "z.ttf").string()) >
              0);
}

TEST_F(FileEventsTest, NestedRootsShareWatchesUntilTheLastLetsGo) {
  Backend b;
  auto inner = root / "inner";
  fs::create_directories(inner);
  ASSERT_TRUE(b.events->watch(root.string(), kAnywhere));
  ASSERT_TRUE(b.events->watch(inner.string(), kAnywhere));
  b.events->unwatch(inner.string());
  write_file(inner / "a.ttf");
  EXPECT_TRUE(b.rec.wait_for((inner / "a.ttf").string()));  // the outer root still holds it

  // With the inner one watched alone, unwatching the outer keeps the inner's watch.
  ASSERT_TRUE(b.events->watch(inner.string(), kAnywhere));
  b.events->unwatch(root.string());
  write_file(inner / "b.ttf");
  EXPECT_TRUE(b.rec.wait_for((inner / "b.ttf").string()));
  before_sentinel(b, inner);
  write_file(root / "outside-inner.ttf");
  EXPECT_EQ(before_sentinel(b, inner), std::vector<std::string>{});
}

TEST_F(FileEventsTest, DeletedRootIsReportedAndReArmedWhenItExistsAgain) {
  Backend b;
  fs::create_directories(root / "sub");
  ASSERT_TRUE(b.events->watch(root.string(), kAnywhere));
  EXPECT_TRUE(b.events->rearm_lost_roots().empty());
  fs::remove_all(root);
  EXPECT_TRUE(b.rec.wait_for(root.string()));
  EXPECT_TRUE(b.events->rearm_lost_roots().empty());  // not there yet

  fs::create_directories(root / "new");
  write_file(root / "new" / "was-here.ttf");
  EXPECT_EQ(b.events->rearm_lost_roots(), std::vector<std::string>{root.string()});
  EXPECT_TRUE(b.events->rearm_lost_roots().empty());
  write_file(root / "new" / "later.ttf");
  EXPECT_TRUE(b.rec.wait_for((root / "new" / "later.ttf").string()));
}

TEST_F(FileEventsTest, ReadingTheTreeProducesNoEvent) {
  fs::create_directories(root / "sub");
  write_file(root / "a.ttf", "abc");
  write_file(root / "sub" / "b.otf", "def");
  Backend b;
  ASSERT_TRUE(b.events->watch(root.string(), kAnywhere));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    (void)fs::status(entry.path());
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_FALSE(data.empty());
    }
  }
  EXPECT_EQ(before_sentinel(b, root), std::vector<std::string>{});
}

TEST_F(FileEventsTest, FolderThatCannotBeWatchedGivesTheSystemError) {
  Backend b;
  auto r = b.events->watch((base / "missing").string(), kAnywhere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  write_file(base / "file");
  auto f = b.events->watch((base / "file").string(), kAnywhere);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(b.events->rearm_lost_roots().empty());
}

}  // namespace
