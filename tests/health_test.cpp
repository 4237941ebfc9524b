// The library health report and removing faces by file path, on a fresh library with real font
// files in the managed folder, a download folder and a browsed folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "db/db.h"
#include "library/managed_files.h"
#include "platform/system_env.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// One face of a health case. `file`: a name created in the library folder (rows may share one),
// "gone:<name>" for a library path with no file, "sys:<name>" for a system font path.
struct Face {
  // ps is the PostScript name the report groups by; the row's family is made as "Fam " followed by
  // it.
  std::string ps, file;
  std::string source = "library";
  std::string version = "1.0";
  // The face's index within its file; two faces of one collection file differ only here.
  std::int64_t index = 0;
  bool active = false;
};

struct HealthCase {
  std::string name;
  std::vector<Face> faces;
  // Expected groups as (name, indices into faces) and missing faces by index.
  std::vector<std::pair<std::string, std::vector<int>>> duplicates, conflicts;
  std::vector<int> missing;
};

// Builds the exact JSON the report gives for one face, with keys in the order id, family, style,
// version, source, active, path. The rows are inserted without a style, and the report is expected
// to give "Regular".
std::string face_json(std::int64_t id, const Face& f, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"family\":\"Fam " + f.ps + "\",\"style\":\"Regular\",\"version\":\"" +
         f.version + "\",\"source\":\"" + f.source + "\",\"active\":" + (f.active ? "true" : "false") + ",\"path\":\"" +
         path + "\"}";
}

}  // namespace

TEST(LibraryHealth, ReportsDuplicatesConflictsAndMissingFiles) {
  // Rules these cases pin down: duplicates are faces outside the system source that share a name;
  // conflicts are names held both by such faces and by system faces; system faces alone form no
  // group; names starting with a dot are never grouped; an empty name groups like any other;
  // groups come in byte order, so "B" sorts before "b".
  const std::vector<HealthCase> cases = {
      {"two library copies",
       {{"Inter-Regular", "a/Inter.ttf", "library", "1.0", 0, true},
        {"Inter-Regular", "b/Inter.ttf", "library", "2.0"}},
       {{"Inter-Regular", {1, 0}}},
       {},
       {}},
      {"library and system: conflict only",
       {{"Acme-Bold", "Acme.ttf"}, {"Acme-Bold", "sys:Acme.ttf", "system"}},
       {},
       {{"Acme-Bold", {0, 1}}},
       {}},
      {"two copies and a system one: both lists",
       {{"Acme-Bold", "one/Acme.ttf"},
        {"Acme-Bold", "two/Acme.ttf", "google"},
        {"Acme-Bold", "sys:Acme.ttf", "system"}},
       {{"Acme-Bold", {1, 0}}},
       {{"Acme-Bold", {1, 0, 2}}},
       {}},
      {"two system files only",
       {{"Sys-Regular", "sys:a.ttf", "system"}, {"Sys-Regular", "sys:b.ttf", "system"}},
       {},
       {},
       {}},
      {"a dot name is never grouped, its missing face still listed",
       {{".Hidden", "gone:h1.ttf"}, {".Hidden", "h2.ttf"}, {".Hidden", "sys:h.ttf", "system"}},
       {},
       {},
       {0}},
      {"empty names form one group", {{"", "e1.ttf"}, {"", "e2.ttf"}}, {{"", {0, 1}}}, {}, {}},
      {"two faces of one collection count twice",
       {{"Pair-Regular", "Pair.ttc", "library", "1.0", 0}, {"Pair-Regular", "Pair.ttc", "library", "1.0", 1}},
       {{"Pair-Regular", {0, 1}}},
       {},
       {}},
      {"a missing file stays in its groups",
       {{"Gone-Regular", "gone:g.ttf"},
        {"Gone-Regular", "g2.ttf"},
        {"Gone-Regular", "sys:g.ttf", "system"},
        {"Zeta-Regular", "z.ttf"}},
       {{"Gone-Regular", {0, 1}}},
       {{"Gone-Regular", {0, 1, 2}}},
       {0}},
      {"names in byte order, one face per name is no trouble",
       {{"b", "b1.ttf"},
        {"B", "B1.ttf"},
        {"b", "b2.ttf"},
        {"B", "B2.ttf"},
        {"Solo", "solo.ttf", "library", "1.0", 0, true}},
       {{"B", {1, 3}}, {"b", {0, 2}}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, so rows and files from one case never reach the next.
    gbtest::LibraryApp lib;
    std::vector<std::int64_t> ids;
    std::vector<std::string> paths;
    for (const auto& f : c.faces) {
      std::string path;
      if (f.file.starts_with("sys:")) {
        // No file is created for system paths, yet the cases list no system face as missing, so
        // only faces outside the system source are checked for a file.
        path = "/usr/share/fonts/health-test/" + f.file.substr(4);
      } else if (f.file.starts_with("gone:")) {
        path = (lib.paths->library_dir / f.file.substr(5)).string();
      } else {
        path = (lib.paths->library_dir / f.file).string();
        // Rows that share a file name get one copy of the fixture, made for the first of them.
        if (!fs::exists(path)) gbtest::copy_store_fixture("inter-v1.ttf", path);
      }
      auto id = gbtest::insert_face(*lib.db, {.family = "Fam " + f.ps,
                                              .path = path,
                                              .face_index = f.index,
                                              .source = f.source,
                                              .ps_name = f.ps,
                                              .active = f.active});
      // Writes the case's version and name straight into the row after it is inserted.
      gbtest::in_queue([&] {
        return lib.db->with([&](db::Connection& conn) {
          (void)conn.execute("UPDATE font SET version = ?1, ps_name = ?2 WHERE id = ?3", f.version, f.ps, id);
        });
      });
      ids.push_back(id);
      paths.push_back(path);
    }
    auto face = [&](int i) { return face_json(ids[i], c.faces[i], paths[i]); };
    auto groups = [&](const std::vector<std::pair<std::string, std::vector<int>>>& gs) {
      std::string out = "[";
      for (const auto& [name, members] : gs) {
        // out starts as "[", so a comma goes in only once a group has been written.
        if (out.size() > 1) out += ",";
        out += "{\"psName\":\"" + name + "\",\"faces\":[";
        for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + face(members[i]);
        out += "]}";
      }
      return out + "]";
    };
    std::string missing = "[";
    for (std::size_t i = 0; i < c.missing.size(); ++i) missing += (i ? "," : "") + face(c.missing[i]);
    missing += "]";
    const std::string expected = "{\"duplicates\":" + groups(c.duplicates) + ",\"conflicts\":" + groups(c.conflicts) +
                                 ",\"missing\":" + missing + "}";

    // The command takes no arguments, and its answer is compared as JSON text, key order included.
    auto answer = lib.call("library_health", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, expected);
  }
}

TEST(LibraryHealth, AnswersTheDatabaseErrorText) {
  gbtest::LibraryApp lib;
  // With the table dropped, the report's query fails and the database's own text is passed back.
  gbtest::in_queue([&] { return lib.db->with([](db::Connection& c) { (void)c.execute_batch("DROP TABLE font"); }); });
  auto answer = lib.call("library_health", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("no such table: font"), std::string::npos) << answer.error();
}

namespace {

struct Removal {
  std::string name;
  std::vector<std::string> given;       // paths handed to remove_font_files
  // The number of paths counted, not rows: one path with two faces counts as 1.
  std::int64_t count;                   // expected answer
  // Judged with symlink_status, so a link is checked as itself, not through its target.
  std::vector<std::string> gone, kept;  // paths (files, folders or links) after the call
};

}  // namespace

TEST(RemoveFontFiles, ForgetsRowsAndDeletesOnlyManagedFiles) {
  gbtest::LibraryApp lib;
  const fs::path library = lib.paths->library_dir;
  const fs::path download = lib.paths->source_dirs.at("google").first;
  const fs::path browsed = lib.root / "Browsed";
  const fs::path outside = lib.root / "Outside";

  auto browsed_file = gbtest::copy_store_fixture("inter-v1.ttf", browsed / "Inter.ttf");
  auto last_of_family = gbtest::copy_store_fixture("inter-v1.ttf", library / "Inter" / "Inter-Regular.ttf");
  auto twice = gbtest::copy_store_fixture("inter-v2.ttf", library / "Twice" / "Twice.ttf");
  auto keep_sibling = gbtest::copy_store_fixture("inter-v2.ttf", library / "Twice" / "Sibling.ttf");
  auto downloaded = gbtest::copy_store_fixture("inter-v3.ttf", download / "Acme" / "Acme.ttf");
  const std::string system_path = "/usr/share/fonts/health-test/System.ttf";
  const auto gone = library / "Gone" / "Gone.ttf";
  fs::create_directories(gone.parent_path());
  // A folder beside the library whose name only starts like it.
  auto beside = gbtest::copy_store_fixture("inter-v1.ttf", fs::path(library.string() + "-x") / "Beside.ttf");
  // A browsed link into the library: the user removes the browsed entry; the library's own file
  // and rows must stay.
  auto kept_library_file = gbtest::copy_store_fixture("inter-v3.ttf", library / "Kept" / "Kept.ttf");
  const auto browsed_link = browsed / "Kept-link.ttf";
  fs::create_symlink(kept_library_file, browsed_link);
  // A link inside the library pointing outside: the link goes, its target stays.
  auto outside_target = gbtest::copy_store_fixture("inter-v2.ttf", outside / "Target.ttf");
  const auto library_link = library / "Linked" / "Link.ttf";
  fs::create_directories(library_link.parent_path());
  fs::create_symlink(outside_target, library_link);

  auto add = [&](const fs::path& p, const std::string& source, std::int64_t index = 0) {
    gbtest::insert_face(*lib.db, {.path = p.string(), .face_index = index, .source = source});
  };
  add(browsed_file, "folder");
  add(last_of_family, "library");
  add(twice, "library");
  add(twice, "library", 1);
  add(keep_sibling, "library");
  add(downloaded, "google");
  add(system_path, "system");
  add(gone, "library");
  add(beside, "folder");
  add(kept_library_file, "library");
  add(browsed_link, "folder");
  add(library_link, "library");
  add(outside_target, "folder");
  // Registrations that each removal must clear, whether the file is kept or deleted.
  lib.fm->set_scope(browsed_file.string(), platform::kScopePersistent);
  lib.fm->set_scope(downloaded.string(), platform::kScopeSession);

  // The cases run in order on one library. Library and download files are deleted together with a
  // family folder left empty, while the library and download folders stay; browsed files and
  // anything outside a managed folder only lose their rows.
  const std::vector<Removal> cases = {
      {"browsed file: forgotten, kept on disk", {browsed_file.string()}, 1, {}, {browsed_file.string()}},
      {"last file of a library family folder",
       {last_of_family.string()},
       1,
       {last_of_family.string(), last_of_family.parent_path().string()},
       {library.string()}},
      {"a path given twice counts once",
       {twice.string(), twice.string()},
       1,
       {twice.string()},
       {keep_sibling.string(), twice.parent_path().string()}},
      {"a downloaded file",
       {downloaded.string()},
       1,
       {downloaded.string(), downloaded.parent_path().string()},
       {download.string()}},
      {"a system path is not counted", {system_path}, 0, {}, {}},
      {"a file already gone is counted", {gone.string()}, 1, {}, {gone.parent_path().string()}},
      {"a folder beside the library is not managed", {beside.string()}, 1, {}, {beside.string()}},
      {"a browsed link into the library",
       {browsed_link.string()},
       1,
       {},
       {browsed_link.string(), kept_library_file.string()}},
      {"a library link pointing outside",
       {library_link.string()},
       1,
       {library_link.string()},
       {outside_target.string()}},
      {"paths without a file URL and unknown paths",
       {"", "relative/x.ttf", (lib.root / "nowhere.ttf").string()},
       0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = lib.call("remove_font_files", {{"paths", c.given}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::to_string(c.count));
    for (const auto& p : c.given) {
      // The system row is not removed by this call, as the check after the loop confirms.
      if (p == system_path) continue;
      EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE path = '" + p + "'"), 0) << p;
      if (!p.empty()) {
        // Every path given that is not empty ends with no registration, whether or not it had a
        // row.
        EXPECT_EQ(lib.fm->scope(p), platform::kScopeNone) << p;
      }
    }
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  }
  // What was not named stays: the system row, the library file behind the browsed link, the
  // row of the link's target outside.
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE source = 'system'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE path = '" + kept_library_file.string() + "'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE path = '" + keep_sibling.string() + "'"), 1);
  EXPECT_TRUE(fs::exists(library));
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());
}

TEST(RemoveFontFiles, UnregistersFirstInChunksAndSkipsPathsWithoutAFileUrl) {
  gbtest::LibraryApp lib;
  std::vector<std::string> given;
  // 450 paths registered with no rows behind them, so the answer below is 0.
  for (int i = 0; i < 450; ++i) {
    given.push_back((lib.root / ("f" + std::to_string(i) + ".ttf")).string());
    lib.fm->set_scope(given.back(), platform::kScopePersistent);
  }
  // The empty and relative paths are never sent for unregistering: the chunks below add up to 450.
  given.push_back("");
  given.push_back("relative.ttf");
  lib.fm->clear_calls();
  auto answer = lib.call("remove_font_files", {{"paths", given}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "0");
  std::vector<std::size_t> sizes;
  for (const auto& call : lib.fm->calls()) {
    EXPECT_EQ(call.op, "unregister");
    sizes.push_back(call.paths.size());
  }
  // Unregistering is done in chunks of at most 200 paths: 450 splits into 200, 200 and 50.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_TRUE(lib.fm->registered().empty());
}

TEST(RemoveFontFiles, AFailedDeletionAnswersItsTextAndDeletesNoFile) {
  gbtest::LibraryApp lib;
  auto first = gbtest::copy_store_fixture("inter-v1.ttf", lib.paths->library_dir / "First" / "First.ttf");
  auto second = gbtest::copy_store_fixture("inter-v2.ttf", lib.paths->library_dir / "Second" / "Second.ttf");
  gbtest::insert_face(*lib.db, {.path = first.string()});
  gbtest::insert_face(*lib.db, {.path = second.string()});
  gbtest::in_queue([&] {
    return lib.db->with([&](db::Connection& c) {
      // The trigger makes deleting the second row fail, partway through the removal.
      ASSERT_TRUE(c.execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON font WHEN old.path = '" + second.string() +
                                  "' BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
    });
  });
  const auto before = lib.app.events_named("fonts://changed").size();
  auto answer = lib.call("remove_font_files", {{"paths", {first.string(), second.string()}}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("deletion refused"), std::string::npos) << answer.error();
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));
  // The first row's deletion is not undone when the second fails, while neither file is deleted
  // and no change notice is sent.
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE path = '" + first.string() + "'"), 0)
      << "earlier rows stay deleted";
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE path = '" + second.string() + "'"), 1);
  EXPECT_EQ(lib.app.events_named("fonts://changed").size(), before);
}

TEST(RemoveFontFiles, MissingOrMalformedPathsAreArgumentErrors) {
  gbtest::LibraryApp lib;
  // A missing "paths" key, a single string and an array holding a number are all refused.
  EXPECT_FALSE(lib.call("remove_font_files", Json::object()));
  EXPECT_FALSE(lib.call("remove_font_files", {{"paths", "/a.ttf"}}));
  EXPECT_FALSE(lib.call("remove_font_files", {{"paths", Json::array({1})}}));
}

TEST(RemoveManagedFiles, JudgesTheEntryNotItsTarget) {
  gbtest::TempDir tmp;
  // canonical removes any link in the temporary folder's own path, so the root is compared as its
  // real path.
  const auto root = fs::canonical(tmp.path()) / "Library";
  auto inside = gbtest::copy_store_fixture("inter-v1.ttf", root / "Fam" / "A.ttf");
  // The root reached through a link still counts as the root.
  fs::create_directory_symlink(root, fs::canonical(tmp.path()) / "root-link");
  auto through_link = fs::canonical(tmp.path()) / "root-link" / "Fam" / "A.ttf";
  auto outside = gbtest::copy_store_fixture("inter-v1.ttf", fs::canonical(tmp.path()) / "Out" / "B.ttf");
  fs::create_symlink(outside, root / "Fam" / "to-outside.ttf");
  fs::create_symlink(inside, fs::canonical(tmp.path()) / "Out" / "to-inside.ttf");

  // None of these entries is inside the root as given: a link outside pointing in, a file outside,
  // the root's parent and the root itself with a trailing slash. Nothing is deleted.
  library::remove_managed_files(platform::system_env(), root,
                                {(fs::canonical(tmp.path()) / "Out" / "to-inside.ttf").string(), outside.string(),
                                 (root / "..").string(), root.string() + "/"});
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(root));

  // A link inside the root is deleted as a link and its target outside stays. The path through
  // root-link reaches the file inside the root and deletes it, and the Fam folder, now empty, goes
  // with it while the root stays.
  library::remove_managed_files(platform::system_env(), root,
                                {(root / "Fam" / "to-outside.ttf").string(), through_link.string()});
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Fam" / "to-outside.ttf")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(root / "Fam"));
  EXPECT_TRUE(fs::exists(root));
}
