// Shared team libraries: the metadata files (names, exact text, strict reader), publishing the
// local groups and licences into a shared folder, merging a shared folder's files back, and the
// commands that add, publish to and copy into a shared library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "library/groups.h"
#include "library/license.h"
#include "library/writer.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "team/shared_files.h"
#include "team/shared_publish.h"
#include "team/shared_sync.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;
using team::GroupFile;
using team::LicenseFile;
using util::json::Json;

namespace {

// Expected error for a group name that is blank after trimming. Sync and add_shared_library
// results are compared with it character for character, so it must match the library's message
// exactly.
const std::string kNameError = "Name must be 1\u2013200 characters";

// A database with a shared folder registered at `root` (created with its layout).
struct SharedDb {
  // Members initialise in declaration order. dir must come before root and db, because both are
  // built from dir.path().
  gbtest::TestApp app;
  gbtest::TempDir dir;
  // canonical needs the temp folder to exist and gives an absolute path free of links. Tests
  // compare root.string() with paths the database and the watcher store.
  fs::path root = fs::canonical(dir.path()) / "Team";
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());
  // Stays 0 until the constructor registers the folder.
  std::int64_t folder_id = 0;

  SharedDb() {
    // Creates fonts plus the .glyphbarn collections, tags and licenses folders, as the layout test
    // checks.
    EXPECT_TRUE(team::ensure_shared_layout(root));
    // Registration runs on the writer queue, and the result is dereferenced as if it succeeded.
    // kFolderShared matters: find_shared_library and publish_shared refuse a folder registered as
    // "user".
    folder_id = *gbtest::in_queue([&] { return db->register_folder(root.string(), db::kFolderShared); });
  }
  // For example, meta("tags") gives root/.glyphbarn/tags.
  fs::path meta(std::string_view kind) const { return root / ".glyphbarn" / kind; }
  // Merges the shared folder's metadata files into the database through the app's writer,
  // returning per-kind counts or the first error.
  std::expected<team::SyncCounts, std::string> sync() {
    return team::sync_shared_library(*db, library::writer_of(app), root);
  }
  // The face's path lies under root/fonts and carries the shared folder's id, which is what makes
  // publishing count the family as present. For example, "Inter" gives root/fonts/Inter.ttf.
  void face_in_folder(const std::string& family) {
    gbtest::insert_face(*db, {.family = family,
                              .path = (root / "fonts" / (family + ".ttf")).string(),
                              .source = "folder",
                              .folder_id = folder_id});
  }
  std::vector<library::GroupSummary> groups(std::string_view kind) { return *library::list_groups(*db, kind); }
  // Rows come back in rowid order, which is link order. Tests can therefore see that sync appends
  // new links after existing ones and never reorders them.
  std::vector<std::string> linked(std::string_view kind, std::int64_t id) {
    // Any kind other than "tag" is read as a collection.
    const char* sql = kind == "tag" ? "SELECT family FROM tag_family WHERE tag_id = ?1 ORDER BY rowid"
                                    : "SELECT family FROM collection_family WHERE collection_id = ?1 ORDER BY rowid";
    // step() returns an expected flag that is dereferenced. The bind result is deliberately
    // ignored.
    return db->with([&](db::Connection& c) {
      std::vector<std::string> out;
      auto st = c.prepare(sql);
      (void)st->bind_all(id);
      while (*st->step()) out.push_back(st->column_text(0));
      return out;
    });
  }
  // Text snapshot of every group, link and licence row. A "--" line ends each table, so two
  // snapshots compare equal only if nothing was added, removed or changed.
  std::string dump_database() {
    return db->with([](db::Connection& c) {
      std::string out;
      // Ordered by id or by the first column, so the dump does not depend on the order in which
      // rows were read.
      for (const char* sql : {"SELECT id || '|' || name FROM collection ORDER BY id",
                              "SELECT id || '|' || name || '|' || color FROM tag ORDER BY id",
                              "SELECT collection_id || '|' || family FROM collection_family ORDER BY 1",
                              "SELECT tag_id || '|' || family FROM tag_family ORDER BY 1",
                              "SELECT family || '|' || kind || '|' || seats FROM license ORDER BY 1"}) {
        auto st = c.prepare(sql);
        while (*st->step()) out += st->column_text(0) + "\n";
        out += "--\n";
      }
      return out;
    });
  }
};

}  // namespace

// Checks the exact bytes: two-space indentation, a fixed key order (format, name, color, families)
// and format always written as 1.
TEST(SharedFiles, TextsAreExactPrettyJson) {
  EXPECT_EQ(team::group_file_text({.name = "Display", .color = "#8e8e93", .families = {"Inter"}}),
            "{\n"
            "  \"format\": 1,\n"
            "  \"name\": \"Display\",\n"
            "  \"color\": \"#8e8e93\",\n"
            "  \"families\": [\n"
            "    \"Inter\"\n"
            "  ]\n"
            "}");
  // Non-ASCII as it is, only the escapes JSON needs, lower-case hex; a collection's colour null.
  EXPECT_EQ(team::group_file_text({.name = "Caf\u00e9 \"\u03a3\"\x01\t", .color = std::nullopt, .families = {}}),
            "{\n"
            "  \"format\": 1,\n"
            "  \"name\": \"Caf\u00e9 \\\"\u03a3\\\"\\u0001\\t\",\n"
            "  \"color\": null,\n"
            "  \"families\": []\n"
            "}");
  // Fields left unset still appear in the output: flags as false and strings as "". Every licence
  // key is written, in one fixed order.
  library::License l{.kind = "Desktop", .desktop = true, .seats = 5, .vendor = "Foundry \u00c9", .notes = "a\nb"};
  EXPECT_EQ(team::license_file_text({.family = "inter", .license = l}),
            "{\n"
            "  \"format\": 1,\n"
            "  \"family\": \"inter\",\n"
            "  \"license\": {\n"
            "    \"kind\": \"Desktop\",\n"
            "    \"desktop\": true,\n"
            "    \"web\": false,\n"
            "    \"app\": false,\n"
            "    \"seats\": 5,\n"
            "    \"vendor\": \"Foundry \u00c9\",\n"
            "    \"url\": \"\",\n"
            "    \"invoice\": \"\",\n"
            "    \"purchased\": \"\",\n"
            "    \"expires\": \"\",\n"
            "    \"notes\": \"a\\nb\"\n"
            "  }\n"
            "}");
}

TEST(SharedFiles, SlugTable) {
  // Checks the 80-character cut. A 200-letter name keeps only its first 80 letters.
  std::string letters200(200, 'a');
  // 79 letters, a space, then "c". The space becomes the 80th character, a dash, and the cut drops
  // "c". So trimming separators happens before cutting, and the cut itself can leave a trailing
  // dash. Compare the next-but-two case, where a trailing space alone is trimmed away.
  std::string cut_at_dash = std::string(79, 'b') + " c";
  struct Case {
    std::string name, slug;
  } cases[] = {
      {"Brand Fonts 2024", "brand-fonts-2024"},
      {"Caf\u00e9 Noir", "caf\u00e9-noir"},
      {"\u00dcber/Serif", "\u00dcber-serif"},
      {"***", "untitled"},
      {"", "untitled"},
      {"  --Mixed__Case--  ", "mixed-case"},
      {letters200, std::string(80, 'a')},
      {cut_at_dash, std::string(79, 'b') + "-"},
      {std::string(79, 'b') + " ", std::string(79, 'b')},
      {std::string(100, '\xe9'), "untitled"},  // invalid UTF-8 counts as a separator
      {"\u0391\u03b2\u0393 \u00bd\u2163",
       "\u0391\u03b2\u0393-\u00bd\u2163"},  // non-ASCII keeps its case; No and Nl kept
  };
  // The table shows the rules. Only ASCII letters are lower-cased. Runs of spaces, dashes,
  // underscores and slashes collapse to one dash. Leading and trailing separators are dropped. A
  // name with nothing left becomes "untitled".
  for (const auto& c : cases) EXPECT_EQ(team::file_slug(c.name), c.slug) << c.name;
  // Counted in characters, not bytes.
  std::string accents;
  // 90 two-byte characters make 180 bytes. The slug keeps 80 characters, which is 160 bytes.
  for (int i = 0; i < 90; ++i) accents += "\u00e9";
  EXPECT_EQ(team::file_slug(accents), accents.substr(0, 160));
}

// A group file may be an object or a four-element array. format must be an integer from 0 to
// 4294967295: 1.0, strings and negatives are refused. Repeated keys, wrong types and text after
// the value are refused too, while unknown keys are ignored.
TEST(SharedFiles, ReaderAcceptsWhatTheFormatAllowsAndNothingElse) {
  struct Case {
    std::string text;
    bool valid;
    // Defaults to 1 for cases that do not name a format.
    std::uint32_t format = 1;
  } cases[] = {
      {R"({"format":1,"name":"A","color":"#fff","families":["X"]})", true},
      {R"({"families":[],"extra":{"x":[1]},"name":"A","format":0})", true, 0},  // any order, unknown keys, no color
      {R"( [2, "A", null, ["X"]] )", true, 2},
      {R"([1, "A", null])", false},
      {R"([1, "A", null, [], 5])", false},
      {R"({"format":4294967295,"name":"A","families":[]})", true, 4294967295u},
      {R"({"format":4294967296,"name":"A","families":[]})", false},
      {R"({"format":-1,"name":"A","families":[]})", false},
      {R"({"format":1.0,"name":"A","families":[]})", false},
      {R"({"format":"1","name":"A","families":[]})", false},
      {R"({"name":"A","families":[]})", false},
      {R"({"format":1,"families":[]})", false},
      {R"({"format":1,"name":"A"})", false},
      {R"({"format":1,"name":"A","name":"B","families":[]})", false},  // repeated key
      {R"({"format":1,"name":7,"families":[]})", false},
      {R"({"format":1,"name":"A","color":1,"families":[]})", false},
      {R"({"format":1,"name":"A","families":["X",1]})", false},
      {R"({"format":1,"name":"A","families":"X"})", false},
      {R"({"format":1,"name":"A","families":[]} x)", false},
      {R"("A")", false},
  };
  for (const auto& c : cases) {
    auto file = team::parse_group_file(c.text);
    EXPECT_EQ(file.has_value(), c.valid) << c.text;
    // format is compared only when a file was expected and did parse, so a wrong acceptance is
    // reported once rather than dereferencing a bad value.
    if (file && c.valid) {
      EXPECT_EQ(file->format, c.format) << c.text;
    }
  }
  // Array form order: format, name, color or null, families.
  auto arr = team::parse_group_file(R"([1, "Brand", "#abc", ["A", "B"]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (GroupFile{.format = 1, .name = "Brand", .color = "#abc", .families = {"A", "B"}}));

  // A licence file needs format, family and a license value. Per the cases, an empty object or an
  // array form is allowed; a negative seats count, a repeated key, a null family or a string
  // containing NUL is refused.
  struct LicenseCase {
    std::string text;
    bool valid;
  } licenses[] = {
      {R"({"format":1,"family":"inter","license":{}})", true},
      {R"([1,"inter",["Desktop",true]])", true},
      {R"([1,"inter"])", false},
      {R"({"format":1,"family":"inter"})", false},
      {R"({"format":1,"family":"inter","license":{"seats":-1}})", false},
      {R"({"format":1,"family":"inter","license":{"kind":"a","kind":"b"}})", false},
      {R"({"format":1,"family":null,"license":{}})", false},
      {R"({"format":1,"family":"inter","license":{"invoice":"/etc/passwd\u0000.pdf"}})", false},
  };
  for (const auto& c : licenses) EXPECT_EQ(team::parse_license_file(c.text).has_value(), c.valid) << c.text;
}

// Only a lowercase ".json" extension is read, and the file name itself is ignored. ".json" alone
// has an empty extension under std::filesystem rules, so it is skipped.
TEST(SharedFiles, FolderReaderSkipsByNameSizeAndKind) {
  gbtest::TempDir dir;
  const fs::path d = dir.path();
  const std::string body = R"({"format":1,"name":"Display","families":[]})";
  gbtest::write_bytes(d / "brand.json", body);  // file name carries no meaning
  gbtest::write_bytes(d / "BRAND.JSON", body);  // extension is "JSON": skipped
  gbtest::write_bytes(d / ".json", body);       // no extension
  gbtest::write_bytes(d / "notes.json.tmp", body);
  gbtest::write_bytes(d / "broken.json", "{");
  // One byte under 4 MiB is read, 4 MiB is not.
  std::string padded = body;
  // Spaces after the JSON value are allowed whitespace, so padding keeps the file valid while the
  // byte size grows to the limit under test.
  padded.resize(4'194'303, ' ');
  gbtest::write_bytes(d / "just-under.json", padded);
  // Exactly 4 MiB is over the limit and is skipped.
  padded += ' ';
  gbtest::write_bytes(d / "too-big.json", padded);
  // Hostile entries are skipped at once: a FIFO, a link to a device, a sparse giant behind a link,
  // a link to a valid file elsewhere.
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0644), 0);
  gbtest::write_bytes(d / "elsewhere" / "valid.txt", body);
  fs::create_symlink(d / "elsewhere" / "valid.txt", d / "valid.json");
  fs::create_symlink("/dev/zero", d / "zero.json");
  { std::ofstream giant(d / "giant.bin"); }
  // An 8 GiB sparse file, far past the size limit, reached only through a link.
  fs::resize_file(d / "giant.bin", 8ull << 30);
  fs::create_symlink(d / "giant.bin", d / "giant.json");
  // A directory with a .json name is not a file and is skipped.
  fs::create_directory(d / "folder.json");

  auto files = team::read_group_files(d);
  // broken.json fails to parse and is silently skipped, not reported as an error.
  EXPECT_EQ(files.size(), 2u);  // brand.json and just-under.json
  for (const auto& f : files) EXPECT_EQ(f.name, "Display");
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(team::read_group_files(d / "missing").empty());
  // The group files do not parse as licence files, so none are returned.
  EXPECT_TRUE(team::read_license_files(d).empty());
}

// Two threads keep replacing the same file, one with a small text and one with a large text, while
// a third reads the folder. Each read must find exactly one parsed file: a half-written file would
// fail to parse, and a visible .json temporary would add a second one.
TEST(SharedFiles, AtomicWritesNeverShowAPartAndLeaveNoTemporary) {
  gbtest::TempDir dir;
  const fs::path target = dir.path() / "display.json";
  GroupFile small{.name = "Display", .color = "#8e8e93", .families = {"A"}};
  // 3000 families make this text far larger than the small one, widening the window in which a
  // non-atomic write could be seen half done.
  GroupFile large{.name = "Display", .color = "#000000", .families = std::vector<std::string>(3000, "Family name")};
  const std::string texts[] = {team::group_file_text(small), team::group_file_text(large)};
  auto folder = team::SharedFolder::open_root(dir.path(), false);
  ASSERT_TRUE(folder) << folder.error();
  // Written before the threads start, so the reader has a complete file to find from its first
  // read.
  ASSERT_TRUE(team::write_file_atomic(*folder, "display.json", texts[0]));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 1000; ++i)
      if (!team::write_file_atomic(*folder, "display.json", text)) ++failures;
  };
  std::thread a(writer, texts[0]);
  std::thread b(writer, texts[1]);
  // Only the reader thread touches these counters. They are read after join, so they need no
  // atomics.
  int broken = 0, reads = 0;
  std::thread reader([&] {
    while (!done) {
      auto files = team::read_group_files(dir.path());
      ++reads;
      if (files.size() != 1) ++broken;
    }
  });
  a.join();
  b.join();
  // Set only after both writers have joined, so the reader covers the whole writing period.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  // Only the target remains, so every temporary file was removed or renamed away.
  EXPECT_EQ(gbtest::tree(dir.path()), std::vector<std::string>{"display.json"});

  // New files get 0666 less the umask; a failed write removes its temporary file.
  mode_t mask = ::umask(022);
  ASSERT_TRUE(team::write_file_atomic(*folder, "new.json", "{}"));
  ::umask(mask);
  EXPECT_EQ(fs::status(dir.path() / "new.json").permissions(), fs::perms(0644));
  // A directory already holding the target name makes the write fail. The tree afterwards proves
  // the failed write left no temporary behind.
  fs::create_directory(dir.path() / "taken.json");
  EXPECT_FALSE(team::write_file_atomic(*folder, "taken.json", "{}"));
  EXPECT_EQ(gbtest::tree(dir.path()), (std::vector<std::string>{"display.json", "new.json"}));
}

TEST(SharedFiles, LayoutIsCreatedOrItsErrorReported) {
  gbtest::TempDir dir;
  ASSERT_TRUE(team::ensure_shared_layout(dir.path() / "a"));
  // A second call on a complete layout also succeeds.
  ASSERT_TRUE(team::ensure_shared_layout(dir.path() / "a"));
  for (const char* sub : {"fonts", ".glyphbarn/collections", ".glyphbarn/tags", ".glyphbarn/licenses"})
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / sub)) << sub;
  gbtest::write_bytes(dir.path() / "file", "x");
  // A path that is a regular file fails with the OS error text passed through unchanged.
  auto r = team::ensure_shared_layout(dir.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(SharedPublish, WritesGroupsAndLicencesOfPresentFamilies) {
  SharedDb s;
  // Nothing in the folder: nothing written, the layout made.
  fs::remove_all(s.root / ".glyphbarn");
  auto empty = team::publish_shared_metadata(*s.db, s.folder_id, s.root);
  ASSERT_TRUE(empty) << empty.error();
  // The result JSON keeps the key order collections, tags, licenses.
  EXPECT_EQ(util::json::dump(team::publish_result_json(*empty)), R"({"collections":0,"tags":0,"licenses":0})");
  EXPECT_TRUE(fs::is_directory(s.meta("licenses")));

  s.face_in_folder("Inter");
  s.face_in_folder("\u03a3igma");
  // No path or folder id, so this face lies outside the shared folder.
  gbtest::insert_face(*s.db, {.family = "Elsewhere"});
  auto brand = *gbtest::in_queue([&] { return library::insert_group(*s.db, "collection", "Brand", std::nullopt, 0); });
  auto away = *gbtest::in_queue([&] { return library::insert_group(*s.db, "collection", "Away", std::nullopt, 0); });
  auto warm =
      *gbtest::in_queue([&] { return library::insert_group(*s.db, "tag", "Warm Tones", std::string("#ff0000"), 0); });
  ASSERT_TRUE(gbtest::in_queue([&] {
    // Brand is published because it holds "inter" and the folder has a face for Inter. Lora and
    // Absent have no face here, but they are still written, as the later check shows.
    return library::link_families(*s.db, "collection", brand, {"Lora", "inter", "Absent"}, true);
  }));
  // Away is not published: its only family, Elsewhere, has no face in this folder.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*s.db, "collection", away, {"Elsewhere"}, true); }));
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*s.db, "tag", warm, {"\u03c3igma"}, true); }));
  ASSERT_TRUE(gbtest::in_queue(
      [&] { return library::store_license(*s.db, "Inter", library::License{.kind = "Desktop", .seats = 3}); }));
  // Elsewhere's licence is not published either, for the same reason. Only Inter's is, as
  // inter.json with the family written in lowercase.
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*s.db, "Elsewhere", library::License{.kind = "Web"}); }));
  // Publishing leaves files it did not write alone, so old.json keeps its content.
  gbtest::write_bytes(s.meta("collections") / "old.json", "kept");

  auto r = team::publish_shared_metadata(*s.db, s.folder_id, s.root);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->collections, 1u);
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(r->licenses, 1u);
  EXPECT_EQ(gbtest::tree(s.root / ".glyphbarn"),
            (std::vector<std::string>{"collections/brand.json", "collections/old.json", "licenses/inter.json",
                                      "tags/warm-tones.json"}));
  // Every linked family is listed, in byte order, also those with no face in the folder.
  EXPECT_EQ(*team::parse_group_file(gbtest::read_bytes(s.meta("collections") / "brand.json")),
            (GroupFile{.name = "Brand", .color = std::nullopt, .families = {"Absent", "Lora", "inter"}}));
  EXPECT_EQ(team::parse_group_file(gbtest::read_bytes(s.meta("tags") / "warm-tones.json"))->color, "#ff0000");
  EXPECT_EQ(*team::parse_license_file(gbtest::read_bytes(s.meta("licenses") / "inter.json")),
            (LicenseFile{.family = "inter", .license = {.kind = "Desktop", .seats = 3}}));
  EXPECT_EQ(gbtest::read_bytes(s.meta("collections") / "old.json"), "kept");

  // Publishing and reading back on the same installation changes nothing.
  const std::string before = s.dump_database();
  // Sync counts the two group files it applied, but 0 licences, because a local licence for the
  // family already exists and is never replaced. The database dump stays identical because merging
  // by name adds nothing new.
  auto synced = s.sync();
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->collections, 1u);
  EXPECT_EQ(synced->tags, 1u);
  EXPECT_EQ(synced->licenses, 0u);
  EXPECT_EQ(s.dump_database(), before);

  // An id with no registered shared folder gives this message.
  EXPECT_EQ(team::find_shared_library(*s.db, 424242).error(), "shared library not found");
  EXPECT_EQ(team::find_shared_library(*s.db, s.folder_id), s.root.string());
}

// Others write the shared folder: a link planted for any folder of its layout makes publishing
// fail before anything is written through it, while the root itself may be a link.
TEST(SharedPublish, NeverWritesThroughALinkedFolder) {
  // Content outside the shared folder that publishing must never touch.
  const std::string settings = R"({"theme":"dark"})";
  // Each pass uses a fresh database and replaces one layout folder with a link to Elsewhere.
  for (const char* linked :
       {".glyphbarn", ".glyphbarn/collections", ".glyphbarn/tags", ".glyphbarn/licenses", "fonts"}) {
    SCOPED_TRACE(linked);
    SharedDb s;
    const fs::path elsewhere = s.root.parent_path() / "Elsewhere";
    gbtest::write_bytes(elsewhere / "settings.json", settings);
    fs::remove_all(s.root / linked);
    fs::create_directory_symlink(elsewhere, s.root / linked);
    s.face_in_folder("Inter");
    // Both groups and a licence family are named "Settings", so their slug would be settings.json,
    // the very file in Elsewhere. A write through the link would overwrite it.
    auto tag =
        *gbtest::in_queue([&] { return library::insert_group(*s.db, "tag", "Settings", std::string("#ff0000"), 0); });
    auto brand =
        *gbtest::in_queue([&] { return library::insert_group(*s.db, "collection", "Settings", std::nullopt, 0); });
    ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*s.db, "tag", tag, {"Inter"}, true); }));
    ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*s.db, "collection", brand, {"Inter"}, true); }));
    ASSERT_TRUE(gbtest::in_queue(
        [&] { return library::store_license(*s.db, "Settings", library::License{.kind = "Desktop"}); }));
    ASSERT_TRUE(
        gbtest::in_queue([&] { return library::store_license(*s.db, "Inter", library::License{.kind = "Desktop"}); }));

    auto r = team::publish_shared_metadata(*s.db, s.folder_id, s.root);
    ASSERT_FALSE(r);
    // The error names the linked folder relative to the root.
    EXPECT_EQ(r.error(), "shared library folder " + std::string(linked) + " is a link");
    // Elsewhere still holds only its own file, with its bytes unchanged.
    EXPECT_EQ(gbtest::tree(elsewhere), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(gbtest::read_bytes(elsewhere / "settings.json"), settings);
  }

  SharedDb s;
  s.face_in_folder("Inter");
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*s.db, "Inter", library::License{.kind = "Desktop"}); }));
  // Only the root is reached through a link here. Publishing accepts it, and the file lands under
  // the real root.
  const fs::path link = s.root.parent_path() / "TeamLink";
  fs::create_directory_symlink(s.root, link);
  auto r = team::publish_shared_metadata(*s.db, s.folder_id, link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->licenses, 1u);
  EXPECT_TRUE(fs::is_regular_file(s.meta("licenses") / "inter.json"));
}

TEST(SharedPublish, CopiesNoFontThroughALinkedFamilyFolder) {
  SharedDb s;
  // The font lives outside the shared folder, in Mine, so copying has a real source to read.
  const fs::path font = gbtest::copy_store_fixture("inter-v1.ttf", s.root.parent_path() / "Mine" / "Inter.ttf");
  gbtest::insert_face(*s.db, {.family = "Inter", .path = font.string(), .source = "folder"});
  const fs::path elsewhere = s.root.parent_path() / "Elsewhere";
  fs::create_directories(elsewhere);
  // fonts/inter is the slug-named folder the copy would write into, and here it is a link.
  fs::create_directory_symlink(elsewhere, s.root / "fonts" / "inter");

  auto r = team::copy_to_shared(*s.db, s.folder_id, {"Inter"});
  // The copy fails before anything is written through the link. Since the licences folder stays
  // empty, nothing is published after the failed copy either.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "shared library folder fonts/inter is a link");
  EXPECT_TRUE(gbtest::tree(elsewhere).empty());
  EXPECT_TRUE(gbtest::tree(s.meta("licenses")).empty());

  fs::remove(s.root / "fonts" / "inter");
  auto copied = team::copy_to_shared(*s.db, s.folder_id, {"Inter"});
  ASSERT_TRUE(copied) << copied.error();
  // With the link gone, the one face is copied into fonts/inter under its own file name.
  EXPECT_EQ(*copied, 1u);
  EXPECT_EQ(gbtest::tree(s.root / "fonts"), std::vector<std::string>{"inter/Inter.ttf"});
}

// Sync skips any linked layout folder or linked metadata file without failing. Publishing, by
// contrast, fails on a linked folder.
TEST(SharedSync, ReadsNoMetadataThroughALink) {
  const std::string group = R"({"format":1,"name":"Outside","color":null,"families":["Secret"]})";
  const std::string license = R"({"format":1,"family":"secret","license":{"kind":"Desktop"}})";
  struct Case {
    const char* link;  // below the root, to the folder Elsewhere
    const char* file;  // a link to Elsewhere's group file, or none
  } cases[] = {{".glyphbarn", nullptr},
               {".glyphbarn/collections", nullptr},
               {".glyphbarn/tags", nullptr},
               {".glyphbarn/licenses", nullptr},
               {nullptr, ".glyphbarn/collections/outside.json"},
               {nullptr, ".glyphbarn/licenses/secret.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link ? c.link : c.file);
    SharedDb s;
    const fs::path elsewhere = s.root.parent_path() / "Elsewhere";
    // Elsewhere is filled so every link target holds valid group and licence files. A read through
    // any of the links would therefore change the database.
    for (const char* kind : {"collections", "tags"}) gbtest::write_bytes(elsewhere / kind / "outside.json", group);
    gbtest::write_bytes(elsewhere / "licenses" / "secret.json", license);
    gbtest::write_bytes(elsewhere / "outside.json", group);
    gbtest::write_bytes(elsewhere / "secret.json", license);
    if (c.link) {
      fs::remove_all(s.root / c.link);
      const bool whole = std::string_view(c.link) == ".glyphbarn";
      // A link for all of .glyphbarn points at Elsewhere itself; a link for one kind points at the
      // matching subfolder inside it.
      fs::create_directory_symlink(whole ? elsewhere : elsewhere / fs::path(c.link).filename(), s.root / c.link);
    } else {
      fs::create_symlink(elsewhere / fs::path(c.file).filename(), s.root / c.file);
    }
    auto r = s.sync();
    ASSERT_TRUE(r) << r.error();
    // Sync succeeds, but nothing is applied.
    EXPECT_EQ(r->collections + r->tags + r->licenses, 0u);
    EXPECT_TRUE(s.groups("collection").empty());
    EXPECT_TRUE(s.groups("tag").empty());
    // The result is dereferenced, and record is empty because no licence was stored.
    EXPECT_FALSE(library::load_license_info(*s.db, "secret")->record);
  }
}

TEST(SharedSync, MergesGroupFilesByNameAndOnlyAdds) {
  SharedDb s;
  auto brand = *gbtest::in_queue([&] { return library::insert_group(*s.db, "collection", "Brand", std::nullopt, 0); });
  auto warm = *gbtest::in_queue([&] { return library::insert_group(*s.db, "tag", "Warm", std::string("#123456"), 0); });
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*s.db, "collection", brand, {"Inter"}, true); }));
  // F0 through F10000 make 10,001 families. Only the first 10,000 are linked, as the checks below
  // show.
  std::vector<std::string> many;
  for (int i = 0; i < 10'001; ++i) many.push_back("F" + std::to_string(i));
  // The count of 6 covers seven files with Future skipped. format 0 is accepted. For école, the
  // empty family name and the 300-byte name are dropped, while the 299-byte one is kept.
  const std::string collections[] = {
      R"({"format":1,"name":"BRAND","families":["inter","Inter","Lora"]})",  // ASCII case aside: matched
      R"({"format":1,"name":"  Padded\u3000","families":["P"]})",            // trimmed before matching
      R"({"format":1,"name":"Padded","families":["Q"]})",                    // finds the group just made
      R"({"format":2,"name":"Future","families":["X"]})",                    // skipped
      R"({"format":0,"name":"\u00c9cole","families":[]})",
      R"({"format":1,"name":"\u00e9cole","families":["", ")" + std::string(300, 'x') + R"(", ")" +
          std::string(299, 'y') + R"("]})",  // differs outside ASCII: new
      R"({"format":1,"name":"Many","families":)" + util::json::dump(Json(many)) + "}",
  };
  for (std::size_t i = 0; i < std::size(collections); ++i)
    gbtest::write_bytes(s.meta("collections") / ("c" + std::to_string(i) + ".json"), collections[i]);
  gbtest::write_bytes(s.meta("tags") / "warm.json", R"({"format":1,"name":"warm","color":"#000000","families":["A"]})");
  gbtest::write_bytes(s.meta("tags") / "new.json", R"({"format":1,"name":"Cool","families":["B"]})");
  gbtest::write_bytes(s.meta("licenses") / "a.json", R"({"format":1,"family":"Inter","license":{"kind":"Shared"}})");
  gbtest::write_bytes(s.meta("licenses") / "b.json", R"({"format":1,"family":"LORA","license":{}})");
  gbtest::write_bytes(s.meta("licenses") / "c.json", R"({"format":2,"family":"skip","license":{}})");
  // A local licence stored as "inter" is matched by the file's family "Inter" and is not replaced.
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*s.db, "inter", library::License{.kind = "Local"}); }));

  // Three rounds prove repeats add nothing. Group counts stay at 6 and 2 because they count files
  // applied, not groups created; only the first round stores the LORA licence.
  for (int round = 0; round < 3; ++round) {
    auto r = s.sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->collections, 6u);
    EXPECT_EQ(r->tags, 2u);
    EXPECT_EQ(r->licenses, round == 0 ? 1u : 0u);
  }

  auto groups = s.groups("collection");
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Brand", "Many", "Padded", "\u00c9cole", "\u00e9cole"}));
  // Links are matched by exact string. "inter" is added next to the existing "Inter", the
  // duplicate "Inter" is not, and the new links follow the old one in order.
  EXPECT_EQ(s.linked("collection", brand), (std::vector<std::string>{"Inter", "inter", "Lora"}));
  auto find = [&](std::string_view name) {
    return std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.name == name; })->id;
  };
  auto padded = s.linked("collection", find("Padded"));
  // Sorted because whether c1 or c2 is read first depends on directory order.
  std::sort(padded.begin(), padded.end());
  EXPECT_EQ(padded, (std::vector<std::string>{"P", "Q"}));
  // Only the 299-byte name is linked; the empty and the 300-byte names are missing.
  EXPECT_EQ(s.linked("collection", find("\u00e9cole")), std::vector<std::string>{std::string(299, 'y')});
  auto linked_many = s.linked("collection", find("Many"));
  EXPECT_EQ(linked_many.size(), 10'000u);
  EXPECT_EQ(std::count(linked_many.begin(), linked_many.end(), "F10000"), 0);

  auto tags = s.groups("tag");
  // The file named "warm" merged into the existing tag Warm, so there are two tags, not three.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "Cool");
  EXPECT_EQ(tags[0].color, "#8e8e93");  // no colour in the file: the default
  EXPECT_EQ(tags[1].id, warm);
  EXPECT_EQ(tags[1].color, "#123456");  // an existing tag keeps its colour

  EXPECT_EQ(library::load_license_info(*s.db, "inter")->record->kind, "Local");  // never replaced
  auto lora = library::load_license_info(*s.db, "lora");
  ASSERT_TRUE(lora->record);
  // An empty license object is stored as a default License.
  EXPECT_EQ(*lora->record, library::License{});
  // The format 2 file was skipped.
  EXPECT_FALSE(library::load_license_info(*s.db, "skip")->record);
}

TEST(SharedSync, AFailureEndsTheSyncKeepingWhatWasApplied) {
  SharedDb s;
  // A name of spaces trims to nothing, so this collection file fails.
  gbtest::write_bytes(s.meta("collections") / "blank.json", R"({"format":1,"name":"  ","families":["A"]})");
  gbtest::write_bytes(s.meta("tags") / "t.json", R"({"format":1,"name":"T","families":["A"]})");
  auto r = s.sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNameError);
  // The tag file was not applied, so collections are applied before tags and the sync stops at the
  // first failure.
  EXPECT_TRUE(s.groups("tag").empty());

  fs::remove(s.meta("collections") / "blank.json");
  gbtest::write_bytes(s.meta("licenses") / "big.json",
                      R"({"format":1,"family":"x","license":{"notes":")" + std::string(20'001, 'n') + R"("}})");
  r = s.sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "License fields are too long.");
  // The tag applied in this run stays after the licence failure. Licences come after tags, and
  // nothing already applied is rolled back.
  EXPECT_EQ(s.groups("tag").size(), 1u);

  // No metadata folder at all is no error.
  fs::remove_all(s.root / ".glyphbarn");
  // A shared folder without .glyphbarn syncs with no error.
  EXPECT_TRUE(s.sync());
}

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(SharedCommands, AddSharedLibraryCases) {
  gbtest::LibraryApp lib;
  const fs::path team_dir = lib.root / "Team";
  // Team already holds one font and one tag file, so adding it has something to scan and something
  // to merge.
  gbtest::copy_store_fixture("inter-v1.ttf", team_dir / "fonts" / "inter" / "Inter.ttf");
  gbtest::write_bytes(team_dir / ".glyphbarn" / "tags" / "t.json",
                      R"({"format":1,"name":"Shared Tag","families":["Inter"]})");
  const fs::path user_dir = lib.root / "Mine";
  fs::create_directories(user_dir);
  // Mine is registered as a user folder, so a later attempt to add it as shared can show it keeps
  // its kind.
  ASSERT_TRUE(lib.call("add_folder", {{"path", user_dir.string()}}));
  gbtest::write_bytes(lib.root / "file", "x");
  const fs::path blank = lib.root / "Blank";
  // Blank's only collection has a blank name, so its sync fails after it has been registered.
  gbtest::write_bytes(blank / ".glyphbarn" / "collections" / "b.json", R"({"format":1,"name":" ","families":[]})");

  // The trailing slash is normalised away: the listed path below equals team_dir without it.
  auto added = lib.call("add_shared_library", {{"path", team_dir.string() + "/"}});
  ASSERT_TRUE(added) << added.error();
  // The command returns the folder id as decimal text.
  const auto id = std::stoll(*added);
  EXPECT_EQ(lib.count("SELECT count(*) FROM font WHERE folder_id = " + std::to_string(id) + " AND source = 'folder'"),
            1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tag WHERE name = 'Shared Tag'"), 1);
  // Calls are checked only after wait_registered returns, so the watch has been recorded.
  lib.watcher->wait_registered();
  EXPECT_TRUE(contains(lib.events->calls(), "watch " + team_dir.string()));
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());
  auto listed = lib.call("shared_libraries", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(Json::parse(*listed)[0]["path"], team_dir.string());
  // Right after adding: every group holding one of its families and every such licence record.
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*lib.db, "Inter", library::License{.kind = "Desktop"}); }));
  // Right after adding, Shared Tag holds Inter and Inter has a licence. So one tag file and one
  // licence file are written, and no collections.
  EXPECT_EQ(lib.call("publish_shared", {{"id", id}}).value_or(""), R"({"collections":0,"tags":1,"licenses":1})");
  EXPECT_TRUE(fs::exists(team_dir / ".glyphbarn" / "tags" / "shared-tag.json"));

  struct Case {
    std::string path;
    std::optional<std::int64_t> id;
    std::string error;
  } cases[] = {
      {team_dir.string(), id, ""},            // again: same id, no second row
      {user_dir.string(), std::nullopt, ""},  // a user folder stays "user"
      {(lib.root / "nowhere").string(), std::nullopt, "That folder doesn't exist."},
      {"", std::nullopt, "That folder doesn't exist."},
      {(lib.root / "file").string(), std::nullopt, "Not a directory (os error 20)"},
      {blank.string(), std::nullopt, kNameError},  // registered and scanned, then refused
  };
  for (const auto& c : cases) {
    // Re-adding Team returns the same id. Re-adding Mine succeeds but keeps it "user". Blank is
    // registered and scanned before the sync error, so its row stays as shared.
    auto r = lib.call("add_shared_library", {{"path", c.path}});
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      if (c.id) {
        EXPECT_EQ(std::stoll(*r), *c.id);
      }
    }
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'shared'"), 2);  // Team and Blank
  EXPECT_EQ(lib.count("SELECT count(*) FROM folder WHERE kind = 'user'"), 1);
  // count returns the first column of the first row, so here it yields the user folder's id.
  const auto user_id = lib.count("SELECT id FROM folder WHERE kind = 'user'");
  // A user folder is not a shared library, so publishing to it is refused.
  auto publish_user = lib.call("publish_shared", {{"id", user_id}});
  ASSERT_FALSE(publish_user);
  EXPECT_EQ(publish_user.error(), "shared library not found");

  // A failed add takes back the watch it added; a folder watched before stays watched.
  lib.watcher->wait_registered();
  auto calls = lib.events->calls();
  EXPECT_TRUE(contains(calls, "watch " + blank.string()));
  EXPECT_TRUE(contains(calls, "unwatch " + blank.string()));
  EXPECT_FALSE(contains(calls, "unwatch " + user_dir.string()));
  EXPECT_FALSE(contains(calls, "unwatch " + team_dir.string()));
  // The second add of Team did not watch it a second time.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "watch " + team_dir.string()), 1);
  auto roots = lib.watcher->roots();
  // The roots map is read under its own mutex.
  std::lock_guard lock(roots->mutex);
  EXPECT_TRUE(roots->map.contains(team_dir.string()));
  EXPECT_TRUE(roots->map.contains(user_dir.string()));
  EXPECT_FALSE(roots->map.contains(blank.string()));
}

TEST(SharedCommands, CopyToSharedCopiesWithoutReplacingAndPublishes) {
  gbtest::LibraryApp lib;
  const fs::path team_dir = lib.root / "Team";
  fs::create_directories(team_dir);
  auto added = lib.call("add_shared_library", {{"path", team_dir.string()}});
  ASSERT_TRUE(added) << added.error();
  const auto id = std::stoll(*added);

  // Two Inter faces share the file name Inter.ttf: one in the library folder and one, Bold, in
  // Other. Sys Only has only a system face.
  auto inter = gbtest::copy_store_fixture("inter-v1.ttf", lib.paths->library_dir / "Inter" / "Inter.ttf");
  auto other = gbtest::copy_store_fixture("inter-v2.ttf", lib.root / "Other" / "Inter.ttf");  // same file name
  gbtest::insert_face(*lib.db, {.family = "Inter", .path = inter.string()});
  gbtest::insert_face(*lib.db, {.family = "Inter", .style = "Bold", .path = other.string(), .source = "folder"});
  gbtest::insert_face(*lib.db, {.family = "Sys Only", .path = "/usr/share/fonts/x.ttf", .source = "system"});
  auto brand =
      *gbtest::in_queue([&] { return library::insert_group(*lib.db, "collection", "Brand", std::nullopt, 0); });
  ASSERT_TRUE(gbtest::in_queue([&] { return library::link_families(*lib.db, "collection", brand, {"Inter"}, true); }));
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*lib.db, "Inter", library::License{.kind = "Desktop"}); }));

  const auto notices = lib.app.events_named("fonts://changed").size();
  // "INTER" and "inter" both name Inter. The second mention copies nothing because the target
  // already exists.
  auto r = lib.call("copy_to_shared", {{"id", id}, {"families", Json::array({"INTER", "Sys Only", "inter"})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1");  // one Inter.ttf copied; the other of that name, and the second call, copy nothing
  // The copied bytes are v1's, from the library face. The v2 file of the same name did not replace
  // it.
  EXPECT_EQ(gbtest::read_bytes(team_dir / "fonts" / "inter" / "Inter.ttf"), gbtest::read_bytes(inter));
  // The slug folder is made even for Sys Only, though its system face is not copied.
  EXPECT_TRUE(fs::is_directory(team_dir / "fonts" / "sys-only"));
  // The families copied count as present before the watcher has told the database.
  EXPECT_TRUE(fs::exists(team_dir / ".glyphbarn" / "collections" / "brand.json"));
  EXPECT_TRUE(fs::exists(team_dir / ".glyphbarn" / "licenses" / "inter.json"));
  EXPECT_EQ(lib.app.events_named("fonts://changed").size(), notices) << "copy_to_shared sends no notice";

  // An empty family list copies nothing and is no error.
  auto none = lib.call("copy_to_shared", {{"id", id}, {"families", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "0");
  auto missing = lib.call("copy_to_shared", {{"id", 999}, {"families", Json::array({"Inter"})}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "shared library not found");
  // publish_shared goes by the database alone, which has not seen the copied files yet.
  EXPECT_EQ(lib.call("publish_shared", {{"id", id}}).value_or(""), R"({"collections":0,"tags":0,"licenses":0})");
}

// copy_file_no_replace returns true when it copied, false when the target already exists, and an
// error when reading fails.
TEST(SharedCommands, AFailedCopyLeavesNothingAndALaterCopySucceeds) {
  gbtest::TempDir dir;
  const fs::path src = dir.path() / "Font.ttf";
  const fs::path target = dir.path() / "out" / "Font.ttf";
  fs::create_directories(target.parent_path());
  auto out = team::SharedFolder::open_root(target.parent_path(), false);
  ASSERT_TRUE(out) << out.error();
  auto copy = [&] { return team::copy_file_no_replace(src, *out, "Font.ttf"); };
  // Reading this "regular file" fails part-way: nothing may stay behind.
  fs::create_symlink("/proc/self/mem", src);
  auto failed = copy();
  ASSERT_FALSE(failed);
  // Not even a temporary file is left in the target folder.
  EXPECT_TRUE(gbtest::tree(target.parent_path()).empty());

  fs::remove(src);
  gbtest::copy_store_fixture("inter-v1.ttf", src);
  // The same call succeeds once the source is readable.
  EXPECT_EQ(copy(), true);
  EXPECT_EQ(gbtest::read_bytes(target), gbtest::read_bytes(src));
  gbtest::write_bytes(src, "changed");
  EXPECT_EQ(copy(), false);  // never replaced
  EXPECT_NE(gbtest::read_bytes(target), "changed");
  // Only the target is there, so the successful and the refused copies left no temporaries.
  EXPECT_EQ(gbtest::tree(target.parent_path()), std::vector<std::string>{"Font.ttf"});
}
