// The folder scan: the walk, what counts as a font file, change detection, the stored texts,
// the rows it writes and what a rescan keeps.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "db/db.h"
#include "library/scan.h"
#include "platform/linux_font_manager.h"
#include "support/fake_font_manager.h"
#include "support/test_app.h"
#include "support/writer_queue.h"

namespace fs = std::filesystem;
namespace lib = glyphbarn_lib::library;
namespace gdb = glyphbarn_lib::db;
namespace pf = glyphbarn_lib::platform;

namespace {

// Creates any missing parent folders first, so nested names such as "sub/deeper/e.otf" can be made
// in one call. The default content "x" gives a one-byte file, and passing "" gives an empty one.
void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Makes a file of the given size without writing its bytes: truncate extends the empty file, so a
// file at the size limit takes almost no disk. The ASSERT in this void helper ends only the helper
// when it fails, not the calling test.
void sparse(const fs::path& p, off_t size) {
  touch(p, "");
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// Sets both the access and the modification time to whole seconds with zero nanoseconds. Flags of
// 0 make utimensat follow a link to its target. Negative seconds give a time before 1970, which
// the tests use to check how such times are recorded.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Turns absolute walked paths into root-relative strings in a set, so expectations can ignore walk
// order. A set also hides duplicates, so callers check the vector's size separately. It is a
// template so it accepts vectors of fs::path as well as of std::string.
template <class Path>
std::set<std::string> names_under(const fs::path& root, const std::vector<Path>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(fs::path(p).lexically_relative(root).string());
  return out;
}

// Real font files, copied into a test folder on demand.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";

// Reads the whole sample file into memory. A missing file gives empty bytes and so false;
// otherwise it reports whether read_faces parses it.
bool reader_works() {
  std::ifstream in(kDejaVu, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return !bytes.empty() && lib::read_faces(std::string_view(bytes)).has_value();
}

// Members are initialised in declaration order, which this relies on. dir exists before db opens a
// file inside it, and fonts exists before folder_id registers its path as a "user" folder through
// the writer queue.
struct ScanLibrary {
  gbtest::TempDir dir;
  std::shared_ptr<gdb::Db> db = *gdb::Db::open(dir.path() / "library.db");
  gbtest::TempDir fonts;
  std::int64_t folder_id = *gbtest::in_queue([&] { return db->register_folder(fonts.path().string(), "user"); });

  // Runs a query without arguments that yields one integer, such as a COUNT or MIN, and
  // dereferences its result.
  std::int64_t count(const std::string& sql) {
    return db->with([&](gdb::Connection& c) { return *c.query_i64(sql); });
  }
  // Same as count, but binds one text argument to ?1.
  std::int64_t value(const std::string& sql, const std::string& arg) {
    return db->with([&](gdb::Connection& c) { return *c.query_i64(sql, arg); });
  }
};

// Index 0 gives style "Regular" and any other index gives "Bold", so face(2) is a second Bold face
// with ps_name "TestSans-Bold". The triggers below refuse rows by style "Bold", which is why the
// style follows the index.
lib::ParsedFace face(std::uint32_t index, std::string family = "Test Sans") {
  lib::ParsedFace f;
  f.family = std::move(family);
  f.style = index == 0 ? "Regular" : "Bold";
  f.ps_name = "TestSans-" + f.style;
  f.face_index = index;
  return f;
}

}  // namespace

TEST(Scan, IsFontFile) {
  struct Case {
    std::string path;
    bool font;
  } cases[] = {
      {"/a/A.TTF", true},
      {"/a/b.otc", true},
      {"/a/c.Otf", true},
      {"/a/d.ttc", true},
      {"/a/.ttf", false},
      {"/a/.hidden.ttf", true},
      {"/a/x.woff2", false},
      {"/a/x.woff", false},
      {"/a/x.dfont", false},
      {"/a/x.pfb", false},
      {"/a/noext", false},
      {"/a/x.ttf.bak", false},
      {"..", false},
      {"/a/x.t\xff"
       "f",
       false},
      {"/a/x.ttf/", true},
      {"ttf", false},
  };
  // Extensions match without regard to case, and a name that is only ".ttf" has no extension,
  // while ".hidden.ttf" still counts here because hiding is left to the walk. The path is judged
  // as text, so a trailing slash after ".ttf" still counts. The literal with \xff is split so that
  // the following 'f' is not read as part of the hex escape.
  for (const auto& c : cases) EXPECT_EQ(lib::is_font_file(c.path), c.font) << c.path;
}

TEST(Scan, FontFormat) {
  struct Case {
    std::string path, format;
  } cases[] = {{"/a/A.TTF", "ttf"},
               {"/a/b.OtC", "otc"},
               {"/a/noext", "ttf"},
               {"/a/x.\xff", "ttf"},
               {"/a/.otf", "ttf"},
               // A name too long for the string's inline buffer: the extension must not be read
               // from a freed copy (the sanitizer build shows it).
               {"/fonts/A Family Name Long Enough To Live On The Heap-BoldItalic.OTF", "otf"}};
  // A missing or unreadable extension falls back to "ttf", and ".otf" as a whole name has no
  // extension, so it also gives "ttf". Results are lower case, so "OtC" gives "otc".
  for (const auto& c : cases) EXPECT_EQ(lib::font_format(c.path), c.format) << c.path;
}

TEST(Scan, WalkListsVisibleFontFilesOnly) {
  gbtest::TempDir d;
  // Hidden files and anything inside a hidden folder (".git/c.ttf", "sub/.g.ttf") are left out, as
  // are non-font extensions such as "x.woff2" and "notes.txt".
  for (const char* name : {"A.TTF", "b.otc", ".hidden.ttf", "x.woff2", ".git/c.ttf", "sub/deeper/e.otf", "sub/f.ttc",
                           "sub/.g.ttf", "notes.txt"})
    touch(d.path() / name);
  fs::create_directories(d.path() / "folder.ttf");  // a folder named like a font is walked into
  touch(d.path() / "folder.ttf" / "h.otf");
  auto walked = lib::walk_font_files(d.path());
  EXPECT_EQ(names_under(d.path(), walked),
            (std::set<std::string>{"A.TTF", "b.otc", "sub/deeper/e.otf", "sub/f.ttc", "folder.ttf/h.otf"}));
  // The set comparison would hide a file listed twice, so the count is checked as well.
  EXPECT_EQ(walked.size(), 5u);
  // Depth first: a folder's files come together.
  auto pos = [&](const std::string& n) {
    // Gives a file's index in the walk order; a path not walked gives walked.size().
    return std::find(walked.begin(), walked.end(), d.path() / n) - walked.begin();
  };
  // Adjacent positions mean no file from elsewhere in the tree is listed between
  // "sub/deeper/e.otf" and "sub/f.ttc".
  EXPECT_EQ(std::abs(pos("sub/deeper/e.otf") - pos("sub/f.ttc")), 1);
}

TEST(Scan, WalkSizeLimitCountsTheTarget) {
  gbtest::TempDir d;
  // A file exactly at kMaxFontFileSize is kept, while one byte more is refused.
  sparse(d.path() / "exact.ttf", static_cast<off_t>(lib::kMaxFontFileSize));
  sparse(d.path() / "over.ttf", static_cast<off_t>(lib::kMaxFontFileSize + 1));
  fs::create_directories(d.path() / "elsewhere");
  sparse(d.path() / "elsewhere" / "big.bin", static_cast<off_t>(lib::kMaxFontFileSize + 1));
  // A link is judged by its target's size: the small link to big.bin is refused, the link to
  // exact.ttf is kept, and the dangling link gives nothing. big.bin itself has no font extension.
  fs::create_symlink(d.path() / "elsewhere" / "big.bin", d.path() / "link-to-big.ttf");
  fs::create_symlink(d.path() / "exact.ttf", d.path() / "link-to-exact.ttf");
  fs::create_symlink(d.path() / "missing", d.path() / "dangling.ttf");
  EXPECT_EQ(names_under(d.path(), lib::walk_font_files(d.path())),
            (std::set<std::string>{"exact.ttf", "link-to-exact.ttf"}));
}

TEST(Scan, WalkEndsOnLinkLoops) {
  gbtest::TempDir d;
  touch(d.path() / "a" / "one.ttf");
  touch(d.path() / "a" / "b" / "two.ttf");
  // Three kinds of loop: back to the root, a second route into "a", and a link that names itself.
  fs::create_directory_symlink(d.path(), d.path() / "a" / "b" / "to-root");  // a cycle
  fs::create_directory_symlink(d.path() / "a", d.path() / "again");          // a second way in
  fs::create_directory_symlink("self", d.path() / "self");                   // a link to itself
  auto walked = lib::walk_font_files(d.path());
  std::set<std::string> files;
  for (const auto& p : walked) files.insert(p.filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"one.ttf", "two.ttf"}));
  // Two files despite three routes into "a" and "a/b" shows each real folder is listed once.
  EXPECT_EQ(walked.size(), 2u);  // each folder walked once
}

// A shared folder is written by others: its walk follows a link only when the link's real path
// stays inside the folder, while a user's own folder follows every link.
TEST(Scan, SharedWalkFollowsOnlyLinksThatStayInside) {
  // The base is made canonical so the real paths the walk compares against match the paths built
  // here, even when the temp folder sits behind a link.
  gbtest::TempDir d;
  const fs::path base = fs::canonical(d.path());
  const fs::path team = base / "Team", fonts = team / "fonts", other = base / "Private";
  touch(fonts / "own.ttf");
  touch(team / ".hidden" / "kept.ttf");  // reached only through a link that stays inside
  touch(other / "secret.ttf");
  touch(other / "deeper" / "secret2.otf");
  fs::create_directory_symlink("../.hidden", fonts / "visible");
  fs::create_symlink("own.ttf", fonts / "again.ttf");
  fs::create_directory_symlink("..", fonts / "up");                       // the root again: a loop
  fs::create_directory_symlink("loop", fonts / "loop");                   // a link to itself
  fs::create_directory_symlink(other, fonts / "private");                 // a sibling folder
  fs::create_directory_symlink("../../Private/deeper", fonts / "climb");  // out by ".."
  fs::create_symlink(other / "secret.ttf", fonts / "secret.ttf");         // a file out
  fs::create_directory_symlink(team, base / "TeamLink");                  // a linked root

  // Only "fonts/visible/kept.ttf" is reached through a link that resolves inside Team, along with
  // the loop-free own and again entries. private, climb, secret.ttf, up and loop each lead out or
  // back in, and add nothing.
  const std::set<std::string> inside{"fonts/again.ttf", "fonts/own.ttf", "fonts/visible/kept.ttf"};
  auto user = names_under(team, lib::walk_font_files(team));
  // The default walk still follows links out of the folder, as the user rule requires.
  EXPECT_TRUE(user.contains("fonts/private/secret.ttf") && user.contains("fonts/secret.ttf")) << "user rule kept";

  // Added after the user walk, so that walk does not cross the whole disk.
  fs::create_directory_symlink("/", fonts / "outside");  // the whole disk: never walked
  // Also walks through TeamLink: the paths come back relative to the root as given, while inside
  // is decided by real path, so both roots yield the same relative names.
  for (const fs::path& root : {team, base / "TeamLink"}) {
    auto walk = lib::walk_font_files_checked(root, pf::system_env(), lib::LinkScope::InsideFolder);
    EXPECT_EQ(walk.root_error, 0) << root;
    EXPECT_EQ(names_under(root, walk.files), inside) << root;
    // Links that lead out are skipped quietly: they give neither a root error nor an unreadable
    // entry.
    EXPECT_TRUE(walk.unreadable.empty()) << root;
  }
}

TEST(Scan, WalkSkipsNamesThatAreNotUtf8) {
  gbtest::TempDir d;
  touch(d.path() / "good.ttf");
  touch(d.path() / "bad-\xff.ttf");
  // A folder with a name that is not UTF-8 is not entered, so "inside.ttf" is missing as well as
  // the bad file name.
  touch(d.path() / "dir-\xfe" / "inside.ttf");
  EXPECT_EQ(names_under(d.path(), lib::walk_font_files(d.path())), (std::set<std::string>{"good.ttf"}));
}

TEST(Scan, WalkOfARootThatCannotBeListed) {
  gbtest::TempDir d;
  touch(d.path() / "file");
  fs::create_symlink(d.path() / "loop-b", d.path() / "loop-a");
  fs::create_symlink(d.path() / "loop-a", d.path() / "loop-b");
  struct Case {
    fs::path root;
    int error;
  } cases[] = {
      {d.path() / "missing", ENOENT}, {d.path() / "file", ENOTDIR}, {d.path() / "loop-a", ELOOP}, {d.path(), 0}};
  for (const auto& c : cases) {
    auto r = lib::walk_font_files_checked(c.root);
    EXPECT_EQ(r.root_error, c.error) << c.root;
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(Scan, FileMtime) {
  gbtest::TempDir d;
  touch(d.path() / "f.ttf");
  set_mtime(d.path() / "f.ttf", 1'234'567'890);
  fs::create_symlink(d.path() / "f.ttf", d.path() / "link.ttf");
  touch(d.path() / "old.ttf");
  // A time one day before 1970.
  set_mtime(d.path() / "old.ttf", -86400);
  EXPECT_EQ(lib::file_mtime(d.path() / "f.ttf"), 1'234'567'890);
  EXPECT_EQ(lib::file_mtime(d.path() / "link.ttf"), 1'234'567'890);  // the target's
  // Times before 1970 and missing files both read as 0, so 0 cannot tell the two apart.
  EXPECT_EQ(lib::file_mtime(d.path() / "old.ttf"), 0);
  EXPECT_EQ(lib::file_mtime(d.path() / "missing.ttf"), 0);
}

TEST(Scan, SelectChangedAndStoredPaths) {
  gbtest::TempDir d;
  for (const char* n : {"same.ttf", "touched.ttf", "new.ttf", "old.ttf"}) {
    touch(d.path() / n);
    set_mtime(d.path() / n, 1000);
  }
  set_mtime(d.path() / "touched.ttf", 2000);
  // -100 reads as 0, which equals its stored 0, so old.ttf is unchanged.
  set_mtime(d.path() / "old.ttf", -100);  // before 1970: recorded as 0
  lib::StoredTimes stored = {{(d.path() / "same.ttf").string(), 1000},
                             {(d.path() / "touched.ttf").string(), 1000},
                             {(d.path() / "old.ttf").string(), 0},
                             {(d.path() / "gone.ttf").string(), 1000}};
  // The walk's own look gives each file's time as file_mtime reads it.
  auto walk = lib::walk_font_files_checked(d.path());
  ASSERT_EQ(walk.files.size(), 4u);
  ASSERT_EQ(walk.mtimes.size(), 4u);
  for (std::size_t i = 0; i < walk.files.size(); ++i)
    EXPECT_EQ(walk.mtimes[i], lib::file_mtime(walk.files[i])) << walk.files[i];
  // Chosen: new.ttf, which has no stored time, and touched.ttf, whose 2000 differs from its stored
  // 1000. same.ttf matches its stored time. gone.ttf is stored but not walked, so it is not part
  // of the result.
  auto changed = lib::select_changed_files(walk, stored);
  // The walk order is not fixed, so the result is sorted before comparing.
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<lib::ChangedFile>{{d.path() / "new.ttf", 1000}, {d.path() / "touched.ttf", 2000}}));
  // Only changed files that already have stored rows are returned: touched.ttf, but not new.ttf.
  EXPECT_EQ(lib::select_stored_paths(changed, stored), std::vector<std::string>{(d.path() / "touched.ttf").string()});
}

TEST(Scan, StoredJsonTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<lib::AxisInfo> axes;
    std::string text;
  } cases[] = {
      {{}, "[]"},
      {{{"wght", 100, 400, 900}}, R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])"},
      {{{"wdth", 62.5f, 100, 100}, {"slnt", -12, 0, 0.5f}},
       R"([{"tag":"wdth","min":62.5,"default":100.0,"max":100.0},{"tag":"slnt","min":-12.0,"default":0.0,"max":0.5}])"},
      {{{"opsz", 0.1f, nan, inf}}, R"([{"tag":"opsz","min":0.1,"default":null,"max":null}])"},
  };
  // Every number is written with a decimal part (100 gives 100.0). NaN and infinity become null,
  // the axis order is kept, and an empty list gives "[]".
  for (const auto& c : cases) EXPECT_EQ(lib::axes_json(c.axes), c.text);
  EXPECT_EQ(lib::scripts_json({}), "[]");
  EXPECT_EQ(lib::scripts_json({"Latin", "Greek"}), R"(["Latin","Greek"])");
  EXPECT_EQ(lib::features_json({"kern", "liga"}), R"(["kern","liga"])");
}

TEST(Scan, FileReaderGivesEveryReadItsOwnFileWithinTheLimit) {
  // Files of many sizes read on the pool: each worker's buffer goes from larger files to smaller
  // ones and back, and every read gives exactly its own file's bytes.
  gbtest::TempDir d;
  std::vector<std::pair<fs::path, std::string>> files;
  for (int i = 0; i < 64; ++i) {
    // The sizes cycle through (i % 7) * 40000 + i: i=6 gives 240006 bytes and i=7 gives 7, so a
    // worker's buffer keeps growing and shrinking. Each file has its own fill letter, so bytes
    // left over from an earlier, larger read would show as a mismatch.
    std::string content(static_cast<std::size_t>((i % 7) * 40'000 + i), static_cast<char>('a' + i % 26));
    files.emplace_back(d.path() / ("f" + std::to_string(i) + ".ttf"), content);
    touch(files.back().first, content);
  }
  sparse(d.path() / "over.ttf", static_cast<off_t>(lib::kMaxFontFileSize + 1));
  lib::FontFileReader reader;
  // Atomic because the lambda runs on several pool threads at once.
  std::atomic<int> wrong{0};
  tbb::parallel_for_each(files.begin(), files.end(), [&](const auto& f) {
    auto bytes = reader.read(f.first);
    if (!bytes || *bytes != f.second) ++wrong;
  });
  EXPECT_EQ(wrong.load(), 0);

  // Past the size limit, or not there: refused, and the next read is whole again.
  auto over = reader.read(d.path() / "over.ttf");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, glyphbarn_lib::util::ReadFailure::Kind::TooLarge);
  auto missing = reader.read(d.path() / "missing.ttf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, glyphbarn_lib::util::ReadFailure::Kind::NotFound);
  // files[3] holds 120003 bytes; reading it whole right after two refusals shows a refused read
  // leaves the reader usable.
  EXPECT_EQ(reader.read(files[3].first).value(), files[3].second);

  // A size given by the caller only sizes the buffer: one that is out of date (the file grew or
  // shrank since) still gives the whole file, and one under the limit for a file over it does not
  // let the read past the limit.
  EXPECT_EQ(reader.read(files[6].first, 1).value(), files[6].second);
  // files[1] holds 40001 bytes, so a hint of 5,000,000 is far too large, yet exactly 40001 bytes
  // come back.
  EXPECT_EQ(reader.read(files[1].first, 5'000'000).value(), files[1].second);
  auto understated = reader.read(d.path() / "over.ttf", 100);
  ASSERT_FALSE(understated);
  EXPECT_EQ(understated.error().kind, glyphbarn_lib::util::ReadFailure::Kind::TooLarge);
}

TEST(Scan, LargestFirstVisitsEveryFileOnceLargestFirst) {
  gbtest::TempDir d;
  std::vector<fs::path> paths;
  // The sizes are chosen with a tie at 300000 and a zero, so the single-worker order below checks
  // both the tie rule and where empty files go.
  for (std::size_t size : {10u, 300'000u, 0u, 70'000u, 5u, 300'000u}) {
    paths.push_back(d.path() / ("f" + std::to_string(paths.size()) + ".ttf"));
    touch(paths.back(), std::string(size, 'x'));
  }
  paths.push_back(d.path() / "missing.ttf");
  auto path_of = [&](std::size_t i) -> const fs::path& { return paths[i]; };
  // On the pool: every file exactly once, with its own size (0 when it cannot be looked up);
  // each thread that took files hears that none is left for it after its last one.
  std::vector<std::atomic<int>> seen(paths.size());
  // 99 is not any file's size, so a slot still at 99 would mean the callback never ran for it.
  std::vector<std::uint64_t> sizes(paths.size(), 99);
  std::mutex m;
  // Shared by all pool threads, so it is only touched under m.
  std::map<std::thread::id, bool> out_of_files;  // by thread: told that no file is left
  lib::for_each_largest_first(
      paths.size(), path_of,
      [&](std::size_t i, std::uint64_t size) {
        ++seen[i];
        sizes[i] = size;
        std::lock_guard lock(m);
        EXPECT_FALSE(out_of_files[std::this_thread::get_id()]) << "a file after the thread was told none is left";
      },
      glyphbarn_lib::platform::system_env(),
      [&] {
        std::lock_guard lock(m);
        out_of_files[std::this_thread::get_id()] = true;
      });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(seen[i].load(), 1) << i;
    // Index 6 does not exist, so its size is reported as 0.
    EXPECT_EQ(sizes[i], i == 6 ? 0 : fs::file_size(paths[i])) << i;
  }
  for (const auto& [thread, told] : out_of_files) EXPECT_TRUE(told);
  // One worker takes them in order of size, ties in the given order.
  std::vector<std::size_t> order;
  // An arena with one slot forces a single worker, which makes the visiting order fixed.
  tbb::task_arena one(1);
  one.execute([&] {
    lib::for_each_largest_first(paths.size(), path_of, [&](std::size_t i, std::uint64_t) { order.push_back(i); });
  });
  // Largest first: 1 and 5 (300000 each, in given order), then 3 (70000), 0 (10), 4 (5), 2 (0),
  // and last the missing 6, also 0, which follows 2 because ties keep the given order.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 5, 3, 0, 4, 2, 6}));
  // A count of zero must never call the visitor.
  lib::for_each_largest_first(
      0, [&](std::size_t i) -> const fs::path& { return paths[i]; },
      [&](std::size_t, std::uint64_t) { ADD_FAILURE(); });
}

TEST(ScanDb, InsertFacesWritesEveryColumn) {
  ScanLibrary l;
  lib::ParsedFace f = face(0);
  f.full_name = "Test Sans Regular";
  f.version = "1.2";
  f.designer = "D";
  f.foundry = "F";
  f.license = "L";
  f.license_url = "U";
  f.copyright = "C";
  f.description = "Desc";
  f.scripts = {"Latin"};
  f.axes = {{"wght", 100, 400, 900}};
  f.features = {"kern"};
  f.classification = "Sans Serif";
  f.glyphs = 10;
  f.codepoints = 9;
  f.x_height = 0.5f;
  f.weight = 700;
  f.width = 75;
  f.italic = true;
  f.color = true;
  // Runs once per source, each with its own path, so both rows end up under the same folder_id
  // with mtime 42.
  for (std::string source : {"folder", "system"}) {
    std::string path = "/fonts/" + source + ".ttf";
    auto insert = [&](const std::vector<glyphbarn_lib::library::ParsedFace>& faces) {
      return gbtest::in_queue([&] {
        return glyphbarn_lib::library::insert_faces(*l.db, path, std::string(64, 'a'), "ttf", faces, source,
                                                    l.folder_id, 42);
      });
    };
    // Two faces given, two rows written.
    auto n = insert({f, face(1)});
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(*n, 2u);
    // The same path and face index again gives 0: the row is left as it was and no error is
    // returned.
    EXPECT_EQ(*insert({f}), 0u);  // ignored
    l.db->with([&](gdb::Connection& c) {
      auto st = *c.prepare(
          "SELECT path, face_index, hash, source, folder_id, mtime, family, style, full_name, ps_name, version, "
          "designer, foundry, license, license_url, copyright, description, format, weight, width, italic, "
          "variable, color, glyphs, codepoints, classification, scripts, axes, features, x_height, active, "
          "starred, added FROM font WHERE path = ?1 AND face_index = 0");
      ASSERT_TRUE(st.bind_all(path).has_value());
      ASSERT_TRUE(*st.step());
      std::vector<std::string> texts;
      // The first 30 columns are compared as text, so integers and booleans appear as "700", "1"
      // and so on.
      for (int i = 0; i < 30; ++i) texts.push_back(st.column_text(i));
      EXPECT_EQ(texts, (std::vector<std::string>{path,
                                                 "0",
                                                 std::string(64, 'a'),
                                                 source,
                                                 std::to_string(l.folder_id),
                                                 "42",
                                                 "Test Sans",
                                                 "Regular",
                                                 "Test Sans Regular",
                                                 "TestSans-Regular",
                                                 "1.2",
                                                 "D",
                                                 "F",
                                                 "L",
                                                 "U",
                                                 "C",
                                                 "Desc",
                                                 "ttf",
                                                 "700",
                                                 "75",
                                                 "1",
                                                 "1",
                                                 "1",
                                                 "10",
                                                 "9",
                                                 "Sans Serif",
                                                 R"(["Latin"])",
                                                 R"([{"tag":"wght","min":100.0,"default":400.0,"max":900.0}])",
                                                 R"(["kern"])",
                                                 "0.5"}));
      // A new row starts active only for the "system" source.
      EXPECT_EQ(st.column_int64(30), source == "system" ? 1 : 0);  // active
      EXPECT_EQ(st.column_int64(31), 0);                           // starred
      // added is a Unix time taken at insert, allowed up to five seconds from now.
      EXPECT_NEAR(static_cast<double>(st.column_int64(32)), static_cast<double>(std::time(nullptr)), 5.0);
    });
  }
  auto times = l.db->folder_file_times(l.folder_id);
  ASSERT_TRUE(times.has_value());
  // Each path maps to its mtime, and both paths belong to l.folder_id.
  EXPECT_EQ(*times, (std::map<std::string, std::int64_t>{{"/fonts/folder.ttf", 42}, {"/fonts/system.ttf", 42}}));
  // Deleting a list that names a path with no rows still succeeds.
  ASSERT_TRUE(gbtest::in_queue([&] {
                return l.db->delete_font_paths({"/fonts/folder.ttf", "/fonts/nothing.ttf"});
              }).has_value());
  // Only system.ttf's two faces remain.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), 2);
}

TEST(ScanDb, FailedInsertLeavesNoRows) {
  ScanLibrary l;
  gbtest::in_queue([&] {
    return l.db->with([](gdb::Connection& c) {
      // A temporary trigger refuses any Bold row, so face(1) fails after face(0) has already gone
      // in.
      ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER no_bold BEFORE INSERT ON font WHEN NEW.style = 'Bold' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                      .has_value());
    });
  });
  auto n = gbtest::in_queue([&] {
    return glyphbarn_lib::library::insert_faces(*l.db, "/f.ttc", "h", "ttc", {face(0), face(1)}, "folder", l.folder_id,
                                                1);
  });
  ASSERT_FALSE(n.has_value());
  // The error text is the trigger's RAISE message.
  EXPECT_EQ(n.error(), "refused");
  // No rows at all: face(0)'s row went away with the failed face(1), so a file's faces are stored
  // together or not at all.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), 0);
}

TEST(ScanDb, FilesStoredTogetherKeepEachFilesRowsWhole) {
  // Three files in one commit: the middle one's second face is refused, so that file has no rows
  // at all and is not counted; the file before keeps its rows and the one after still goes in.
  // A replaced file's old rows go with its new ones, and its carried flags come back.
  ScanLibrary l;
  ASSERT_TRUE(gbtest::in_queue([&] {
    // /old.ttf starts with two rows, face 0 and face 2.
    return lib::insert_faces(*l.db, "/old.ttf", "h0", "ttf", {face(0), face(2)}, "folder", l.folder_id, 1);
  }));
  gbtest::in_queue([&] {
    return l.db->with([](gdb::Connection& c) {
      // The refusal is limited to /b.ttc, so its face(1) fails but the other files are untouched.
      ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER no_bold BEFORE INSERT ON font WHEN NEW.style = 'Bold' "
                                  "AND NEW.path = '/b.ttc' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                      .has_value());
    });
  });
  gbtest::in_queue([&] {
    return l.db->with([](gdb::Connection& c) {
      ASSERT_TRUE(c.execute("UPDATE font SET starred = 1 WHERE path = '/old.ttf' AND face_index = 0").has_value());
    });
  });
  std::vector<lib::FileRows> files;
  files.push_back({lib::ScannedFile{"/a.ttf", "ha", "ttf", 5, {face(0)}}});
  files.push_back({lib::ScannedFile{"/b.ttc", "hb", "ttc", 5, {face(0), face(1)}}});
  // The trailing true marks /old.ttf as a replaced file: afterwards it has one row (the new face
  // 0) instead of the old two, with the new mtime 6 and the star set on its old face 0.
  files.push_back({lib::ScannedFile{"/old.ttf", "h1", "ttf", 6, {face(0)}}, true});
  // The result counts files stored, not rows: /a.ttf and /old.ttf.
  EXPECT_EQ(gbtest::in_queue([&] { return lib::insert_files(*l.db, files, "folder", l.folder_id); }), 2u);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", "/a.ttf"), 1);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", "/b.ttc"), 0);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", "/old.ttf"), 1);
  EXPECT_EQ(l.value("SELECT mtime FROM font WHERE path = ?1", "/old.ttf"), 6);
  EXPECT_EQ(l.value("SELECT starred FROM font WHERE path = ?1", "/old.ttf"), 1);

  // A commit that fails stores none of the batch.
  gbtest::in_queue([&] {
    return l.db->with([](gdb::Connection& c) {
      // The trigger's child row points at a parent id that no parent row holds, and the reference
      // is declared deferred, so the inserts themselves go through and the batch is refused only
      // when it commits. /c.ttf, stored earlier in the same batch, is lost with it.
      ASSERT_TRUE(c.execute_batch("CREATE TEMP TABLE parent (id INTEGER PRIMARY KEY);"
                                  "CREATE TEMP TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
                                  "DEFERRED);"
                                  "CREATE TEMP TRIGGER dangling AFTER INSERT ON font WHEN NEW.path = '/d.ttf' "
                                  "BEGIN INSERT INTO child VALUES (42); END;")
                      .has_value());
    });
  });
  std::vector<lib::FileRows> failing;
  failing.push_back({lib::ScannedFile{"/c.ttf", "hc", "ttf", 5, {face(0)}}});
  failing.push_back({lib::ScannedFile{"/d.ttf", "hd", "ttf", 5, {face(0)}}});
  EXPECT_EQ(gbtest::in_queue([&] { return lib::insert_files(*l.db, failing, "folder", l.folder_id); }), 0u);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", "/c.ttf"), 0);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", "/d.ttf"), 0);
  // An empty batch stores nothing and gives 0.
  EXPECT_EQ(gbtest::in_queue([&] { return lib::insert_files(*l.db, {}, "folder", l.folder_id); }), 0u);
}

// ---- Whole scans over real font files (needs the face reader) ----

class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ScanLibrary member is already built by now, so a skipped test still opens its database
    // and registers its folder.
    if (!reader_works()) GTEST_SKIP() << "face reader not available";
    if (!fs::exists(kDejaVu) || !fs::exists(kCantarell)) GTEST_SKIP() << "sample fonts missing";
  }
  ScanLibrary l;
  lib::ScanCounts scan(pf::FontManager* fm = nullptr) {
    // Always scans the library's own folder as kind "folder". fm is null unless a test passes a
    // font manager, and then no registration is looked at.
    return lib::scan_folder(*l.db, gbtest::test_writer(), l.folder_id, l.fonts.path(), "folder", fm);
  }
};

TEST_F(ScanFolder, ColdWarmVanishedAndDeletedFolder) {
  fs::copy_file(kDejaVu, l.fonts.path() / "Sans.ttf");
  fs::create_directories(l.fonts.path() / "sub");
  fs::copy_file(kCantarell, l.fonts.path() / "sub" / "Cantarell.otf");
  // 2000 bytes of 'j' pass the name and size checks but parse to no faces.
  touch(l.fonts.path() / "junk.ttf", std::string(2000, 'j'));  // not a font: no rows, no error

  auto cold = scan();
  EXPECT_EQ(cold.stored, 2u);
  EXPECT_EQ(cold.vanished, 0u);
  EXPECT_EQ(l.count("SELECT COUNT(DISTINCT path) FROM font"), 2);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE format = ?1", "otf"), 1);

  // Nothing changed since the cold scan, so mtimes match and no file is stored again.
  auto warm = scan();
  EXPECT_EQ(warm.stored, 0u);
  EXPECT_EQ(warm.vanished, 0u);

  fs::remove(l.fonts.path() / "sub" / "Cantarell.otf");
  auto after = scan();
  EXPECT_EQ(after.vanished, 1u);
  EXPECT_EQ(l.count("SELECT COUNT(DISTINCT path) FROM font"), 1);

  // With the root itself gone, the scan treats the folder as empty and removes the remaining
  // file's rows. A root that exists but cannot be listed is handled differently below.
  fs::remove_all(l.fonts.path());
  auto gone = scan();
  EXPECT_EQ(gone.stored, 0u);
  EXPECT_EQ(gone.vanished, 1u);
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), 0);
}

TEST_F(ScanFolder, UnlistableRootKeepsEveryRow) {
  fs::copy_file(kDejaVu, l.fonts.path() / "Sans.ttf");
  ASSERT_EQ(scan().stored, 1u);
  gbtest::in_queue([&] {
    return l.db->with([](gdb::Connection& c) { (void)c.execute("UPDATE font SET starred = 1, active = 1"); });
  });
  // Compared after the failed scan to show the rows were left in place, not deleted and inserted
  // again.
  const std::int64_t id_before = l.count("SELECT MIN(id) FROM font");
  // The folder's path now leads into a link loop: it exists but cannot be listed.
  fs::path real = l.fonts.path().string() + "-real";
  fs::rename(l.fonts.path(), real);
  fs::path other = l.fonts.path().string() + "-other";
  // The folder's path now names a link to other, which links back to it, so listing the root fails
  // with a link loop rather than a missing path.
  fs::create_symlink(other, l.fonts.path());
  fs::create_symlink(l.fonts.path(), other);
  auto r = scan();
  EXPECT_EQ(r.stored, 0u);
  EXPECT_EQ(r.vanished, 0u);
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font WHERE starred = 1 AND active = 1"), 1);
  EXPECT_EQ(l.count("SELECT MIN(id) FROM font"), id_before);
  // Puts the real folder back so the temp folder can be removed as usual.
  fs::remove(l.fonts.path());
  fs::remove(other);
  fs::rename(real, l.fonts.path());
}

TEST_F(ScanFolder, TouchedFileKeepsItsRegistrationAndStars) {
  const fs::path sans = l.fonts.path() / "Sans.ttf";
  const fs::path bold = l.fonts.path() / "Bold.ttf";
  fs::copy_file(kDejaVu, sans);
  fs::copy_file(kDejaVuBold, bold);
  set_mtime(sans, 1000);
  set_mtime(bold, 1000);
  ASSERT_EQ(scan().stored, 2u);
  gbtest::FakeFontManager fm;
  // Only Sans.ttf is known to the fake manager; Bold.ttf is not registered in any scope.
  fm.set_scope(sans.string(), pf::kScopePersistent);  // activated earlier
  gbtest::in_queue([&] {
    return l.db->with([&](gdb::Connection& c) {
      (void)c.execute("UPDATE font SET active = 1, starred = 1 WHERE path = ?1", sans.string());
      (void)c.execute("UPDATE font SET active = 1 WHERE path = ?1", bold.string());  // but no longer registered
    });
  });
  // Both files get a new mtime, so the rescan stores both again.
  set_mtime(sans, 2000);
  set_mtime(bold, 2000);
  auto r = scan(&fm);
  EXPECT_EQ(r.stored, 2u);
  EXPECT_EQ(l.value("SELECT active FROM font WHERE path = ?1", sans.string()), 1);
  EXPECT_EQ(l.value("SELECT starred FROM font WHERE path = ?1", sans.string()), 1);
  EXPECT_EQ(l.value("SELECT mtime FROM font WHERE path = ?1", sans.string()), 2000);
  EXPECT_EQ(l.value("SELECT active FROM font WHERE path = ?1", bold.string()), 0);  // the truth: not registered
  EXPECT_EQ(l.value("SELECT starred FROM font WHERE path = ?1", bold.string()), 0);
  // The scan never registers; the flagged file whose registration no longer holds has whatever
  // is left of it withdrawn, the registered one is left alone.
  ASSERT_EQ(fm.calls().size(), 1u);
  EXPECT_EQ(fm.calls()[0].op, "unregister");
  EXPECT_EQ(fm.calls()[0].paths, std::vector<std::string>{bold.string()});
  EXPECT_EQ(fm.scope(sans.string()), pf::kScopePersistent);

  // Without a font manager the previous flag is kept.
  set_mtime(sans, 3000);
  EXPECT_EQ(scan().stored, 1u);
  EXPECT_EQ(l.value("SELECT active FROM font WHERE path = ?1", sans.string()), 1);
}

// A file whose rows a rescan removes while they are active loses its registration at once, in
// the scope it is in; inactive files and system folders are left to the start-up sweep.
TEST_F(ScanFolder, VanishedActiveFilesAreUnregistered) {
  const fs::path kept = l.fonts.path() / "Kept.ttf";
  const fs::path gone = l.fonts.path() / "Gone.ttf";
  const fs::path session = l.fonts.path() / "sub" / "Session.otf";
  const fs::path idle = l.fonts.path() / "Idle.ttf";
  fs::copy_file(kDejaVu, kept);
  fs::copy_file(kDejaVuBold, gone);
  fs::create_directories(session.parent_path());
  fs::copy_file(kCantarell, session);
  fs::copy_file(kDejaVu, idle);
  ASSERT_EQ(scan().stored, 4u);
  gbtest::FakeFontManager fm;
  // Kept and Gone are persistent, Session is session-scoped, and Idle is registered but never
  // flagged active in the database.
  for (const auto& p : {kept, gone}) fm.set_scope(p.string(), pf::kScopePersistent);
  fm.set_scope(session.string(), pf::kScopeSession);
  fm.set_scope(idle.string(), pf::kScopePersistent);  // registered, but not flagged
  gbtest::in_queue([&] {
    return l.db->with([&](gdb::Connection& c) {
      for (const auto& p : {kept, gone, session})
        (void)c.execute("UPDATE font SET active = 1 WHERE path = ?1", p.string());
    });
  });
  // Gone, Idle and the whole "sub" folder with Session go, so three files vanish.
  for (const auto& p : {gone, idle}) fs::remove(p);
  fs::remove_all(session.parent_path());

  auto r = scan(&fm);
  EXPECT_EQ(r.vanished, 3u);
  // Gone and Session were unregistered from their scopes. Idle is still registered because its row
  // was not active, which leaves it to the start-up sweep.
  EXPECT_EQ(fm.registered(),
            (std::map<std::string, int>{{kept.string(), pf::kScopePersistent}, {idle.string(), pf::kScopePersistent}}));
  for (const auto& c : fm.calls()) EXPECT_EQ(c.op, "unregister");

  // Rows of a system folder are never active in that sense: nothing is withdrawn.
  gbtest::FakeFontManager sys_fm;
  // A second folder of kind "system", scanned with its own manager so its calls are counted apart
  // from fm's.
  std::int64_t sys_id =
      *gbtest::in_queue([&] { return l.db->register_folder((l.fonts.path() / "sys").string(), "system"); });
  fs::create_directories(l.fonts.path() / "sys");
  fs::copy_file(kDejaVu, l.fonts.path() / "sys" / "System.ttf");
  ASSERT_EQ(lib::scan_folder(*l.db, gbtest::test_writer(), sys_id, l.fonts.path() / "sys", "system", &sys_fm).stored,
            1u);
  // The registration is set only after the scan, so it can be withdrawn only by the vanishing scan
  // below, which makes no calls.
  sys_fm.set_scope((l.fonts.path() / "sys" / "System.ttf").string(), pf::kScopePersistent);
  fs::remove(l.fonts.path() / "sys" / "System.ttf");
  EXPECT_EQ(lib::scan_folder(*l.db, gbtest::test_writer(), sys_id, l.fonts.path() / "sys", "system", &sys_fm).vanished,
            1u);
  EXPECT_TRUE(sys_fm.calls().empty());
}

// With the Linux layer: a file replaced by a new one at the same path (as editors save) leaves
// a stale hard link to the old file; the rescan flags the new file off and removes the link.
TEST_F(ScanFolder, ReplacedActiveFileLosesItsStaleEntry) {
  // A temporary home, so the Linux layer's folders from the environment are created under it
  // rather than in the real home.
  gbtest::TempHome home;
  pf::LinuxFontManager layer(pf::font_folders_from_environment());
  const fs::path sans = l.fonts.path() / "Sans.ttf";
  fs::copy_file(kDejaVu, sans);
  set_mtime(sans, 1000);
  ASSERT_EQ(scan(&layer).stored, 1u);
  // An empty result means the registration of Sans.ttf went through.
  ASSERT_TRUE(gbtest::in_queue([&] { return layer.register_fonts({sans.string()}, pf::kScopePersistent); }).empty());
  gbtest::in_queue(
      [&] { return l.db->with([&](gdb::Connection& c) { (void)c.execute("UPDATE font SET active = 1"); }); });
  // Where the layer keeps Sans.ttf's registration: the persistent folder, then the path's bucket,
  // then its entry name.
  const fs::path entry = layer.folders().persistent / pf::LinuxFontManager::bucket_of(sans.string()) /
                         pf::LinuxFontManager::entry_name_of(sans.string());
  fs::copy_file(kDejaVu, l.fonts.path() / "new.tmp");
  // Renaming a fresh copy over the path gives it a new file, so the entry made at registration
  // still links to the old one.
  fs::rename(l.fonts.path() / "new.tmp", sans);
  set_mtime(sans, 2000);
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(scan(&layer).stored, 1u);
  EXPECT_EQ(l.value("SELECT active FROM font WHERE path = ?1", sans.string()), 0);
  // symlink_status also counts an entry that no longer resolves, so false means the entry itself
  // was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
}

TEST_F(ScanFolder, ParallelScansGiveOneRowPerFace) {
  // Twelve files named .ttf whatever their content, each expected to give one face.
  for (int i = 0; i < 12; ++i)
    fs::copy_file(i % 2 ? kDejaVu : kCantarell, l.fonts.path() / ("f" + std::to_string(i) + ".ttf"));
  std::thread a([&] { scan(); });
  std::thread b([&] { scan(); });
  a.join();
  b.join();
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), 12);
  // Twelve distinct path and face pairs, matching the twelve rows, shows the two concurrent scans
  // stored no face twice.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM (SELECT DISTINCT path, face_index FROM font)"), 12);
}

TEST_F(ScanFolder, OneWorkerStoresFilesOverSeveralCommits) {
  // One worker gathers every file, so 150 fonts go in over several commits; files that are not
  // fonts, among them, leave the batches they fall in whole.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const fs::path first = l.fonts.path() / "f0.otf";
  fs::copy_file(kCantarell, first);
  constexpr int kFonts = 150;
  for (int i = 1; i < kFonts; ++i) {
    const fs::path p = l.fonts.path() / ("f" + std::to_string(i) + ".otf");
    std::error_code ec;
    // Hard links avoid 150 copies; where linking fails, the file is copied instead.
    fs::create_hard_link(first, p, ec);
    if (ec) fs::copy_file(first, p);
  }
  // Five files with font names but no faces, spread among the fonts in walk order.
  for (int i = 0; i < 5; ++i) touch(l.fonts.path() / ("junk" + std::to_string(i) + ".ttf"), "not a font at all");
  EXPECT_EQ(scan().stored, static_cast<std::size_t>(kFonts));
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), kFonts);
  EXPECT_EQ(l.count("SELECT COUNT(DISTINCT path) FROM font"), kFonts);
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font WHERE path LIKE '%junk%'"), 0);
  // Nothing changed: the rescan stores nothing (the files that are not fonts still give no rows).
  EXPECT_EQ(scan().stored, 0u);
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), kFonts);
}

TEST_F(ScanFolder, SharedFolderRowsComeOnlyFromInside) {
  gbtest::TempDir shared;
  // Made canonical so the paths the scan stores can be compared with paths built here.
  const fs::path team = fs::canonical(shared.path());
  fs::create_directories(team / "fonts");
  fs::copy_file(kDejaVu, team / "fonts" / "Sans.ttf");
  fs::copy_file(kCantarell, l.fonts.path() / "Private.otf");  // another folder of this user
  // A folder link, a file link and a link to the root all lead out of team; none of them may add
  // rows.
  fs::create_directory_symlink(l.fonts.path(), team / "fonts" / "private");
  fs::create_symlink(l.fonts.path() / "Private.otf", team / "fonts" / "Linked.otf");
  fs::create_directory_symlink("/", team / "fonts" / "outside");
  // The folder kind comes from the registration as kFolderShared; the scan's own kind string below
  // stays "folder".
  const std::int64_t id = *gbtest::in_queue([&] { return l.db->register_folder(team.string(), gdb::kFolderShared); });

  auto r = lib::scan_folder(*l.db, gbtest::test_writer(), id, team, "folder");
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(l.count("SELECT COUNT(DISTINCT path) FROM font"), 1);
  EXPECT_EQ(l.value("SELECT COUNT(*) FROM font WHERE path = ?1", (team / "fonts" / "Sans.ttf").string()), 1);

  // Rows a link brought in before it led out go at the next scan.
  fs::remove(team / "fonts" / "Linked.otf");
  fs::create_symlink(team / "fonts" / "Sans.ttf", team / "fonts" / "Linked.otf");
  // Pointed at Sans.ttf, Linked.otf stays inside and is stored as its own path.
  ASSERT_EQ(lib::scan_folder(*l.db, gbtest::test_writer(), id, team, "folder").stored, 1u);
  fs::remove(team / "fonts" / "Linked.otf");
  fs::create_symlink(l.fonts.path() / "Private.otf", team / "fonts" / "Linked.otf");
  // Pointed out again, Linked.otf now gives nothing, so its earlier row goes and counts as
  // vanished.
  EXPECT_EQ(lib::scan_folder(*l.db, gbtest::test_writer(), id, team, "folder").vanished, 1u);
  EXPECT_EQ(l.count("SELECT COUNT(DISTINCT path) FROM font"), 1);
}

TEST_F(ScanFolder, NestedFolderRowsKeepTheirFolder) {
  fs::create_directories(l.fonts.path() / "inner");
  fs::copy_file(kDejaVu, l.fonts.path() / "inner" / "Sans.ttf");
  std::int64_t inner =
      *gbtest::in_queue([&] { return l.db->register_folder((l.fonts.path() / "inner").string(), "user"); });
  // The inner folder is registered and scanned first, so the file's row belongs to it.
  ASSERT_EQ(lib::scan_folder(*l.db, gbtest::test_writer(), inner, l.fonts.path() / "inner", "folder").stored, 1u);
  // The outer walk reaches the same file and counts it as stored, yet no second row appears.
  EXPECT_EQ(scan().stored, 1u);  // counted, though its rows were already there
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM font"), 1);
  // count reads the single folder_id value: the row still belongs to the inner folder, not to the
  // outer one.
  EXPECT_EQ(l.count("SELECT folder_id FROM font"), inner);
}
