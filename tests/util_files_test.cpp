#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "support/files.h"
#include "support/test_app.h"
#include "util/files.h"

namespace fs = std::filesystem;
using glyphbarn_lib::util::atomic_write;
using glyphbarn_lib::util::last_component;
using glyphbarn_lib::util::os_error_text;
using glyphbarn_lib::util::path_text;
using glyphbarn_lib::util::read_regular_file;
using Kind = glyphbarn_lib::util::ReadFailure::Kind;

namespace {}  // namespace

TEST(OsErrorText, OneFormEverywhere) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");
}

TEST(LastComponent, ProgramRule) {
  struct Case {
    const char* path;
    const char* last;
  };
  const Case cases[] = {
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"/a/b/", "b"},
      {"/a/b", "b"},
      {"/a/..", ".."},
      {"/a/.", "."},
      {"a//b", "b"},
      {"a", "a"},
      {"a/b//", "b"},
      {"/Fonts/Inter Variable.ttf", "Inter Variable.ttf"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.last) << c.path;
}

TEST(ReadRegularFile, ReadsWithinTheCap) {
  gbtest::TempDir dir;
  const std::string data(1000, 'x');
  gbtest::write_bytes(dir.path() / "f", data);
  gbtest::write_bytes(dir.path() / "empty", "");

  auto exact = read_regular_file(dir.path() / "f", 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, data);
  EXPECT_EQ(read_regular_file(dir.path() / "empty", 0).value(), "");

  auto over = read_regular_file(dir.path() / "f", 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
  EXPECT_EQ(over.error().text, "file too large");

  // A link to a regular file counts as that file.
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  EXPECT_EQ(read_regular_file(dir.path() / "link", 5000).value(), data);
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFile) {
  gbtest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  fs::create_symlink("/dev/zero", dir.path() / "zero");         // endless data
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

  struct Case {
    fs::path path;
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {dir.path() / "fifo", Kind::NotRegular, "not a regular file"},
      {dir.path() / "zero", Kind::NotRegular, "not a regular file"},
      {"/dev/zero", Kind::NotRegular, "not a regular file"},
      {dir.path() / "folder", Kind::NotRegular, "not a regular file"},
      {dir.path() / "missing", Kind::NotFound, "No such file or directory (os error 2)"},
      {dir.path() / "dangling", Kind::NotFound, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = read_regular_file(c.path, 1 << 20);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_EQ(r.error().text, c.text) << c.path;
  }
}

TEST(ReadRegularFile, GeneratedFileOfUnknownSizeIsCapped) {
  // /proc files report a size of 0 but have content: the read goes on to the end, within the cap.
  auto small = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(small) << small.error().text;
  EXPECT_NE(small->find("Name:"), std::string::npos);
  auto capped = read_regular_file("/proc/self/status", 10);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, Kind::TooLarge);
}

TEST(ReadRegularFile, ReusedBufferHoldsOnlyTheFileWithinTheCap) {
  // One buffer through reads of every kind: its capacity from a larger earlier file never lets
  // a read go past the cap, and no byte of an earlier file survives into a later one.
  gbtest::TempDir dir;
  gbtest::write_bytes(dir.path() / "large", std::string(200'000, 'L'));
  gbtest::write_bytes(dir.path() / "small", "abc");
  gbtest::write_bytes(dir.path() / "empty", "");
  gbtest::write_bytes(dir.path() / "over", std::string(101, 'o'));
  struct Case {
    fs::path path;
    std::uint64_t cap;
    std::optional<std::string> data;  // none: refused as too large
  };
  const Case cases[] = {
      {dir.path() / "large", 1 << 20, std::string(200'000, 'L')},
      {dir.path() / "small", 3, "abc"},
      {dir.path() / "over", 100, std::nullopt},
      {dir.path() / "empty", 0, ""},
      {"/proc/self/status", 10, std::nullopt},  // reports size 0, has more than 10 bytes
      {dir.path() / "over", 101, std::string(101, 'o')},
      {dir.path() / "small", 1 << 20, "abc"},
  };
  std::string buffer;
  for (const auto& c : cases) {
    auto r = glyphbarn_lib::util::read_regular_file_into(c.path, c.cap, buffer);
    if (c.data) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().text;
      EXPECT_EQ(buffer, *c.data) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().kind, Kind::TooLarge) << c.path;
    }
  }
}

TEST(AtomicWrite, ReplacesAndKeepsMode) {
  gbtest::TempDir dir;
  const fs::path target = dir.path() / "settings.json";

  ASSERT_TRUE(atomic_write(target, "first", 0640));
  EXPECT_EQ(read_regular_file(target, 100).value(), "first");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0640));

  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(atomic_write(target, "second, longer"));
  EXPECT_EQ(read_regular_file(target, 100).value(), "second, longer");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0600));

  // A reader holding the old file keeps seeing it whole.
  ASSERT_TRUE(atomic_write(target, ""));
  EXPECT_EQ(read_regular_file(target, 100).value(), "");

  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailsWithTheSystemText) {
  gbtest::TempDir dir;
  auto r = atomic_write(dir.path() / "missing" / "x.json", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // The target is a folder: the rename fails and the temporary file goes away.
  fs::create_directory(dir.path() / "folder");
  auto onto_folder = atomic_write(dir.path() / "folder", "data");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // only the folder
}

TEST(PathText, InvalidBytesReplaced) {
  EXPECT_EQ(path_text("/fonts/Caf\xC3\xA9.otf"), "/fonts/Caf\xC3\xA9.otf");
  EXPECT_EQ(path_text(fs::path("/fonts/Caf\xE9.otf")), "/fonts/Caf\xEF\xBF\xBD.otf");
}

// One containment test serves the watcher (event paths against watched folders) and the folder
// commands (a new folder against the managed ones). The answers of both earlier checks, kept.
TEST(PathWithin, ComponentByComponent) {
  struct Case {
    const char *path, *dir;
    bool within;
  };
  const Case cases[] = {
      {"/a/Fonts", "/a/Fonts", true},
      {"/a/Fonts/x.ttf", "/a/Fonts", true},
      {"/a/Fonts2", "/a/Fonts", false},
      {"/a/Fonts2/x.ttf", "/a/Fonts", false},
      {"/a/Fonts/x.ttf", "/a/Fonts/", true},
      {"/a", "/a/Fonts", false},
      {"/anything", "/", true},
      {"/a/Font", "/a/Fonts", false},
      {"/a/Library/", "/a/Library", true},
      {"/a/Library/x", "/a/Library/", true},
      // Repeated separators are one; an empty folder holds nothing; relative never meets absolute.
      {"/a//Fonts/x.ttf", "/a/Fonts", true},
      {"/a/Fonts/x", "/a//Fonts//", true},
      {"/a/Fonts", "", false},
      {"a/Fonts/x", "/a/Fonts", false},
      {"a/Fonts/x", "a/Fonts", true},
      {"/a/./Fonts", "/a/Fonts", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glyphbarn_lib::util::path_within(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}
