// RightFont libraries, built under a temporary HOME: finding them, counting their fonts and
// lists, and importing them as watched folders with their font lists as collections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "library/groups.h"
#include "migrate/rightfont.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/writer_queue.h"
#include "util/json.h"
#include "watcher/folder_watcher.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

void font_list(const fs::path& library, const std::string& file, const Json& list) {
  gbtest::write_bytes(library / "metadata" / "fontlists" / (file + ".rightfontmetadata"), list.dump());
}

// Writes the text exactly as given, so a test can store fields of the wrong type.
void font_meta(const fs::path& library, const std::string& id, const std::string& json) {
  gbtest::write_bytes(library / "metadata" / "fonts" / (id + ".rightfontmetadata"), json);
}

// Copies the font fixture to the path, creating parents and overwriting any earlier copy, so the
// same path can be reused.
fs::path add_font(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(gbtest::fixture("store/inter-v1.ttf"), to, fs::copy_options::overwrite_existing);
  return to;
}

// Families linked to one collection, in insertion order by rowid.
std::vector<std::string> collection_families(gbtest::LibraryApp& lib, std::int64_t id) {
  return lib.db->with([&](db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT family FROM collection_family WHERE collection_id = ?1 ORDER BY rowid");
    (void)st->bind_all(id);
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
  });
}

// The watcher's roots map is read under its own mutex.
bool watched(gbtest::LibraryApp& lib, const std::string& path) {
  auto roots = lib.watcher->roots();
  std::lock_guard lock(roots->mutex);
  return roots->map.contains(path);
}

}  // namespace

TEST(RightFontDetect, FindsCountsAndSortsLibraries) {
  gbtest::LibraryApp lib;
  const fs::path libraries = lib.home.root() / "RightFont" / "Libraries";
  EXPECT_EQ(*lib.call("detect_rightfont", Json::object()), "[]");  // no Libraries folder

  const fs::path b = libraries / "b.rightfontlibrary";
  for (const char* name : {"A.TTF", "b.otf", "c.woff", "sub/d.ttc", ".ttf"})
    gbtest::write_bytes(b / "fonts" / name, "x");
  // A link back to the fonts folder must not make the count loop forever.
  fs::create_directory_symlink(b / "fonts", b / "fonts" / "sub" / "loop");  // a loop of links ends
  gbtest::write_bytes(libraries / "a.rightfontlibrary" / "metadata" / "fontlists" / "l.rightfontmetadata", "{}");
  // Two list files differing only in the case of their extension count as one collection.
  gbtest::write_bytes(libraries / "a.rightfontlibrary" / "metadata" / "fontlists" / "l.RightFontMetadata", "{}");
  // This library, with an upper-case suffix, the empty one, the plain file and the one with no
  // name are all left out. The answer lists only a and b, sorted by name.
  gbtest::write_bytes(libraries / "x.RightFontLibrary" / "fonts" / "x.ttf", "x");
  fs::create_directories(libraries / "empty.rightfontlibrary" / "fonts");
  gbtest::write_bytes(libraries / "file.rightfontlibrary", "not a folder");
  gbtest::write_bytes(libraries / ".rightfontlibrary" / "fonts" / "x.ttf", "x");

  EXPECT_EQ(migrate::count_font_files(b / "fonts"), 3u);
  auto answer = lib.call("detect_rightfont", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"name":"a","path":")" + (libraries / "a.rightfontlibrary").string() +
                         R"(","fonts":0,"collections":1},{"name":"b","path":")" + b.string() +
                         R"(","fonts":3,"collections":0}])")
      << "keys in record order: name, path, fonts, collections";
}

// A file's family is used only when exactly one of family or familyName is a non-empty string.
// Otherwise, or when no readable file exists, the id itself is returned. An empty id or the full
// uuid gives nothing, while its 35-character prefix is returned as is.
TEST(RightFontMeta, FamiliesOfFontIds) {
  gbtest::TempDir dir;
  const fs::path library = dir.path() / "Work.rightfontlibrary";
  font_meta(library, "id1", R"({"family":"Inter","other":1})");
  font_meta(library, "id2", R"({"familyName":"Lora"})");
  font_meta(library, "both", R"({"family":"A","familyName":"B"})");
  font_meta(library, "wrong", R"({"family":7})");
  font_meta(library, "empty", R"({"family":""})");
  // Files an id could reach outside metadata/fonts: never read.
  gbtest::write_bytes(library / "metadata" / "x.rightfontmetadata", R"({"family":"Escaped"})");
  gbtest::write_bytes(dir.path() / "abs.rightfontmetadata", R"({"family":"Absolute"})");
  // A named pipe in place of a metadata file must not be read, or the test would block on it.
  ASSERT_EQ(::mkfifo((library / "metadata" / "fonts" / "fifo.rightfontmetadata").c_str(), 0644), 0);
  const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  struct Case {
    std::string id;
    std::optional<std::string> family;
  } cases[] = {
      {"id1", "Inter"},
      {"id2", "Lora"},
      {"both", "both"},
      {"wrong", "wrong"},
      {"empty", "empty"},
      {"fifo", "fifo"},
      {"Inter-Bold", "Inter-Bold"},
      {uuid, std::nullopt},
      {uuid.substr(0, 35), uuid.substr(0, 35)},
      {"../x", "../x"},
      {(dir.path() / "abs").string(), (dir.path() / "abs").string()},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(migrate::read_font_meta(library, c.id), c.family) << c.id;
}

// The list names are trimmed (" Brand " becomes "Brand"), and the unknown uuid adds no family.
// Lists with a blank name (including U+3000), no name, or a non-array fonts value are skipped, as
// is the pipe. The answer counts collections created.
TEST(RightFontImport, FontListsBecomeCollectionsAndTheFolderIsWatched) {
  gbtest::LibraryApp lib;
  const fs::path work = lib.root / "x" / "Work.rightfontlibrary";
  add_font(work / "fonts" / "Inter.ttf");
  font_meta(work, "f1", R"({"family":"Inter"})");
  font_meta(work, "f2", R"({"familyName":"Lora"})");
  font_list(work, "brand", {{"name", " Brand "}, {"fonts", {"f1", "f2", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}});
  font_list(work, "blank", {{"name", " \u3000 "}, {"fonts", {"f1"}}});
  font_list(work, "nameless", {{"fonts", {"f1"}}});
  font_list(work, "badfonts", {{"name", "Bad"}, {"fonts", "f1"}});
  ASSERT_EQ(::mkfifo((work / "metadata" / "fontlists" / "pipe.rightfontmetadata").c_str(), 0644), 0);

  auto r = lib.call("import_rightfont", {{"paths", Json::array({work.string()})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1");
  // The stored folder path is the canonical path of the library's fonts folder.
  const std::string fonts = fs::canonical(work / "fonts").string();
  auto folders = *lib.db->list_folders(db::kFolderUser);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, fonts);
  EXPECT_EQ(folders[0].name, "Work (RightFont)");
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE source = 'folder'"), 1);
  auto collections = *library::list_groups(*lib.db, "collection");
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].name, "Brand");
  EXPECT_EQ(collection_families(lib, collections[0].id), (std::vector<std::string>{"Inter", "Lora"}));
  EXPECT_TRUE(watched(lib, fonts));
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());

  // A file added later is indexed by the watched folder's rescan.
  add_font(work / "fonts" / "more" / "Again.ttf");
  // The rescan also finds a font in a new subfolder of the watched folder.
  watcher::rescan_watched_folder(lib.app, folders[0].id);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE source = 'folder'"), 2);

  // Again: the same row, the collection found by name, nothing created.
  auto again = lib.call("import_rightfont", {{"paths", Json::array({work.string() + "/"})}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "0");
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection"), 1);
}

TEST(RightFontImport, MatchesByNameWithinAndAcrossLibraries) {
  gbtest::LibraryApp lib;
  // The collection is inserted through the writer queue, in capitals, so the import must match it
  // by name regardless of case.
  auto existing =
      *gbtest::in_queue([&] { return library::insert_group(*lib.db, "collection", "BRAND", std::nullopt, 0); });
  const fs::path one = lib.root / "One.rightfontlibrary";  // no fonts folder: lists only
  font_list(one, "a", {{"name", "Brand"}, {"fonts", {"Inter-Bold"}}});
  font_list(one, "b", {{"name", "Twice"}, {"fonts", {"A"}}});
  font_list(one, "c", {{"name", "twice"}, {"fonts", {"B"}}});
  const fs::path two = lib.root / "Two.rightfontlibrary";
  font_list(two, "a", {{"name", "TWICE"}, {"fonts", {"C"}}});

  auto r = lib.call("import_rightfont", {{"paths", Json::array({one.string(), two.string()})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "2");  // a second list of one name in one library makes a second collection
  EXPECT_EQ(collection_families(lib, existing), std::vector<std::string>{"Inter-Bold"});
  // Both lower-case-equal lists in library One made collections.
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection WHERE lower(name) = 'twice'"), 2);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 0);
  // The later library links to the first of them.
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection_family WHERE family = 'C'"), 1);
}

// The good library comes first in each call, and then the bad path ends the import. The work
// already done stays (one folder row, one collection even after three calls), but nothing is
// watched and no change is announced. An upper-case .RIGHTFONTLIBRARY suffix counts as not a
// library.
TEST(RightFontImport, AFailingPathEndsTheImportKeepingWhatWasDone) {
  gbtest::LibraryApp lib;
  const fs::path a = lib.root / "x" / "a.rightfontlibrary";
  add_font(a / "fonts" / "Inter.ttf");
  font_list(a, "l", {{"name", "Brand"}, {"fonts", {"Inter"}}});
  gbtest::write_bytes(lib.root / "x" / "notes.txt", "x");
  fs::create_directories(lib.root / "x" / "Upper.RIGHTFONTLIBRARY");

  for (const auto& bad : {lib.root / "x" / "notes.txt", lib.root / "x" / "missing.rightfontlibrary",
                          lib.root / "x" / "Upper.RIGHTFONTLIBRARY"}) {
    auto r = lib.call("import_rightfont", {{"paths", Json::array({a.string(), bad.string()})}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), bad.string() + " is not a RightFont library");
  }
  const std::string fonts = fs::canonical(a / "fonts").string();
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection"), 1);
  EXPECT_FALSE(watched(lib, fonts)) << "a failed import watches nothing";
  EXPECT_TRUE(lib.app.events_named("fonts://changed").empty());

  // Without a paths key, the call fails before any import, with the dispatcher's missing-key
  // message.
  auto missing = lib.call("import_rightfont", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command import_rightfont missing required key paths");
}
