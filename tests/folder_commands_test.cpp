// Folders browsed in place and removing families, through the dispatcher on a fresh library.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// Linear search, used to find an exact entry such as "watch <path>" in the fake event backend's
// call log.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(AddFolder, ScansWatchesAndAnnouncesTheFolder) {
  gbtest::LibraryApp lib;
  auto folder = lib.root / "My Fonts";
  gbtest::copy_store_fixture("inter-v1.ttf", folder / "Inter.ttf");
  gbtest::copy_store_fixture("collection.ttc", folder / "sub" / "Two.ttc");

  // The trailing slash must not change the stored path: the folder row is later found by the plain
  // path with no slash. The answer is the new row's id as text, so it is parsed with stoll.
  auto answer = lib.call("add_folder", {{"path", folder.string() + "/"}});
  ASSERT_TRUE(answer) << answer.error();
  const std::int64_t id = std::stoll(*answer);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE folder_id = " + std::to_string(id) + " AND source = 'folder'"),
            3);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE id = " + std::to_string(id) + " AND kind = 'user'"), 1);
  // The fake's calls are read only after wait_registered returns, so a watch that has not been
  // registered yet cannot make this check fail.
  lib.watcher->wait_registered();
  EXPECT_TRUE(contains(lib.events->calls(), "watch " + folder.string()));
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());

  // Adding it again (through a link to it) answers the same id and makes no second row.
  fs::create_directory_symlink(folder, lib.root / "link");
  // The link resolves to the same folder, so the call answers the existing id instead of making a
  // second row.
  auto again = lib.call("add_folder", {{"path", (lib.root / "link").string()}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(std::stoll(*again), id);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE path = '" + folder.string() + "'"), 1);
}

// A path to a file and the empty string get the same "doesn't exist" answer as a missing path. Any
// path that resolves into the managed library folder is refused as part of the library: the folder
// itself, a child, a child followed by "..", a source folder, and a link to the folder.
TEST(AddFolder, RefusesWhatIsNotANewFolder) {
  gbtest::LibraryApp lib;
  auto file = gbtest::copy_store_fixture("inter-v1.ttf", lib.root / "loose" / "Inter.ttf");
  fs::create_directories(lib.root / "Library2");
  fs::create_directories(lib.paths->library_dir / "inner");
  fs::create_directory_symlink(lib.paths->library_dir, lib.root / "library-link");
  const std::string missing = "That folder doesn't exist.";
  const std::string managed = "That folder is already part of the Glyphbarn library.";
  struct Case {
    std::string path, error;
  } cases[] = {
      {(lib.root / "nowhere").string(), missing},
      {file.string(), missing},
      {"", missing},
      {lib.paths->library_dir.string(), managed},
      {(lib.paths->library_dir / "inner").string(), managed},
      {(lib.paths->library_dir / "inner" / "..").string(), managed},
      {lib.paths->source_dirs.at("google").first.string(), managed},
      {(lib.root / "library-link").string(), managed},
  };
  // ASSERT stops at the first case that is unexpectedly accepted, so later cases never run against
  // a library that has already changed.
  for (const auto& c : cases) {
    auto r = lib.call("add_folder", {{"path", c.path}});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // A sibling whose name only starts like the managed folder is a folder of its own.
  EXPECT_TRUE(lib.call("add_folder", {{"path", (lib.root / "Library2").string()}}));
  // Only Library2 made a user row; none of the refused cases left one behind.
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 1);
}

TEST(RemoveFolder, UnregistersActiveFilesAndForgetsTheFolder) {
  gbtest::LibraryApp lib;
  auto folder = lib.root / "Browse";
  auto inter = gbtest::copy_store_fixture("inter-v1.ttf", folder / "Inter.ttf");
  auto coll = gbtest::copy_store_fixture("collection.ttc", folder / "Two.ttc");
  auto added = lib.call("add_folder", {{"path", folder.string()}});
  ASSERT_TRUE(added) << added.error();
  // Only Inter.ttf is marked as registered. The collection file keeps no scope, so removing the
  // folder must leave it out of the unregister call.
  lib.fm->set_scope(inter.string(), platform::kScopePersistent);
  // The log is cleared so that only calls made by remove_folder are counted below.
  lib.fm->clear_calls();

  // A successful remove answers the JSON text "null".
  auto r = lib.call("remove_folder", {{"id", std::stoll(*added)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  // Only the registered file is handed to the font manager; the files themselves stay on disk.
  auto calls = lib.fm->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "unregister");
  EXPECT_EQ(calls[0].paths, std::vector<std::string>{inter.string()});
  EXPECT_EQ(lib.fm->scope(inter.string()), platform::kScopeNone);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 0);
  EXPECT_TRUE(fs::exists(inter) && fs::exists(coll));
  lib.watcher->wait_registered();
  EXPECT_TRUE(contains(lib.events->calls(), "unwatch " + folder.string()));
}

// An unknown id, the library folder's id and a source folder's id all give the same "folder not
// found", so managed folders cannot be told apart from missing ones through this call.
TEST(RemoveFolder, OnlyUserAndSharedFoldersCanBeRemoved) {
  gbtest::LibraryApp lib;
  for (std::int64_t id :
       {std::int64_t{987654}, lib.paths->library_folder_id, lib.paths->source_dirs.at("fontshare").second}) {
    auto r = lib.call("remove_folder", {{"id", id}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "folder not found");
  }
  // Every 'library' folder row is still there after the refused calls.
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'library'"), 4);
}

// One collection file holds faces of two families. The single file is the only active one, and a
// file outside the library plus a system row carry the same family name.
TEST(RemoveFamilies, KeepsACollectionFileThatRemainingFamiliesStillUse) {
  gbtest::LibraryApp lib;
  const auto dir = lib.paths->library_dir;
  auto coll = gbtest::copy_store_fixture("collection.ttc", dir / "Collection" / "Both.ttc");
  auto single = gbtest::copy_store_fixture("inter-v1.ttf", dir / "Collection First" / "Single.ttf");
  auto outside = gbtest::copy_store_fixture("inter-v2.ttf", lib.root / "Elsewhere" / "Browsed.ttf");
  auto first_in_coll =
      gbtest::insert_face(*lib.db, {.family = "Collection First", .path = coll.string(), .face_index = 0});
  gbtest::insert_face(*lib.db,
                      {.family = "Collection Second", .style = "Bold", .path = coll.string(), .face_index = 1});
  gbtest::insert_face(*lib.db,
                      {.family = "Collection First", .style = "Italic", .path = single.string(), .active = true});
  gbtest::insert_face(*lib.db,
                      {.family = "collection first", .style = "Light", .path = outside.string(), .source = "folder"});
  gbtest::insert_face(*lib.db,
                      {.family = "Collection First", .path = "/usr/share/fonts/first.ttf", .source = "system"});
  // The persistent scope set here must drop to none after the removal, which shows that the
  // removal unregisters active files.
  lib.fm->set_scope(single.string(), platform::kScopePersistent);
  (void)first_in_coll;

  // Removal goes by family name, so every stored spelling is affected (see the lower() count
  // below), but the system row is not.
  ASSERT_TRUE(lib.call("remove_families", {{"families", Json::array({"Collection First"})}}));
  // The single file goes; the collection file stays for the family that remains in it, and a
  // file outside the managed folders is never deleted.
  EXPECT_FALSE(fs::exists(single));
  // Deleting the last file of "Collection First" also deletes its now empty folder.
  EXPECT_FALSE(fs::exists(single.parent_path())) << "an emptied family folder is removed";
  EXPECT_TRUE(fs::exists(coll));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(lib.fm->scope(single.string()), platform::kScopeNone);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE lower(family) = 'collection first' AND source != 'system'"), 0);
  // The system row of the removed family survives, and so does the other family's face in the
  // shared collection.
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE source = 'system'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE family = 'Collection Second'"), 1);

  // Now that no remaining family uses the collection file, removing its last family deletes it.
  ASSERT_TRUE(lib.call("remove_families", {{"families", Json::array({"Collection Second"})}}));
  EXPECT_FALSE(fs::exists(coll));
}

// A family named in any ASCII letter case is starred, activated and removed under every stored
// spelling, its collection and tag links too; a letter outside ASCII is compared exactly, as
// SQLite's lower() compares it. Families of other names are never touched.
TEST(FamilyNames, StarActivationAndRemovalMatchEveryStoredSpelling) {
  // Three rows spell one family in different ASCII letter cases, one of them from a browsed
  // folder. Ärger and Other must stay untouched throughout.
  gbtest::LibraryApp lib;
  const std::string dir = lib.paths->library_dir.string();
  for (const auto& [family, file, source] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"Letter Case", "a.ttf", "library"},
                                                                      {"LETTER CASE", "b.ttf", "library"},
                                                                      {"letter case", "c.ttf", "folder"},
                                                                      {"\xC3\x84rger", "d.ttf", "library"},  // "Ärger"
                                                                      {"Other", "e.ttf", "library"}})
    gbtest::insert_face(*lib.db, {.family = family, .path = dir + "/" + file, .source = source});
  // The collection and tag links use two more spellings, so their removal must also match without
  // regard to ASCII case.
  for (const char* sql :
       {"INSERT INTO collection (id, name, created) VALUES (1, 'Work', 0)",
        "INSERT INTO tag (id, name, color) VALUES (1, 'Warm', 'red')",
        "INSERT INTO collection_family (collection_id, family) VALUES (1, 'letter CASE'), (1, 'Other')",
        "INSERT INTO tag_family (tag_id, family) VALUES (1, 'LeTTer case'), (1, 'Other')"})
    ASSERT_TRUE(gbtest::in_queue([&] { return lib.db->with([&](db::Connection& c) { return c.execute(sql); }); }))
        << sql;
  // This counts the three rows of the family whatever their stored case.
  const std::string spelled = "SELECT count(*) FROM font WHERE lower(family) = 'letter case'";

  // Starring a lowercase name stars exactly the three rows; the total of three shows that no other
  // family was starred.
  ASSERT_TRUE(lib.call("star", {{"families", {"letter case"}}, {"on", true}}));
  EXPECT_EQ(lib.count(spelled + " AND starred = 1"), 3);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE starred = 1"), 3);

  // Activation reaches the font manager for each spelling's file, but not for e.ttf of Other.
  ASSERT_TRUE(lib.call("set_active", {{"families", {"LETTER case"}}, {"on", true}}));
  for (const char* file : {"a.ttf", "b.ttf", "c.ttf"})
    EXPECT_EQ(lib.fm->scope(dir + "/" + file), platform::kScopePersistent) << file;
  EXPECT_EQ(lib.fm->scope(dir + "/e.ttf"), platform::kScopeNone);
  EXPECT_EQ(lib.count(spelled + " AND active = 1"), 3);

  // The second name starts with a letter outside ASCII whose case differs from the stored row's.
  // It is compared exactly, so the Ärger row survives.
  ASSERT_TRUE(lib.call("remove_families", {{"families", {"lEtTeR cAsE", "\xC3\xA4RGER"}}}));
  EXPECT_EQ(lib.count(spelled), 0);
  for (const char* file : {"a.ttf", "b.ttf", "c.ttf"})
    EXPECT_EQ(lib.fm->scope(dir + "/" + file), platform::kScopeNone) << file;
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE family = '\xC3\x84rger'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE family = 'Other'"), 1);
  // Only Other's links are left; both case-shifted links went with the family.
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection_family"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tag_family"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM collection_family WHERE family = 'Other'"), 1);
}

// After the first scan the folder holds Inter's single row.
TEST(RescanFolder, FollowsFilesAddedAndRemovedSinceTheLastScan) {
  gbtest::LibraryApp lib;
  auto folder = lib.root / "Browse";
  auto inter = gbtest::copy_store_fixture("inter-v1.ttf", folder / "Inter.ttf");
  auto added = lib.call("add_folder", {{"path", folder.string()}});
  ASSERT_TRUE(added) << added.error();
  const std::string id = *added;
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE folder_id = " + id), 1);

  gbtest::copy_store_fixture("collection.ttc", folder / "new" / "Two.ttc");
  fs::remove(inter);
  lib.app.clear_events();
  ASSERT_EQ(lib.call("rescan_folder", {{"id", std::stoll(id)}}), CommandResult("null"));
  // Inter's row is gone and the collection's two faces were added.
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE folder_id = " + id), 2);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE family = 'Inter'"), 0);
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());
}
