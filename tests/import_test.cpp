// Import of files, folders and ZIP archives: progress reports, archive entry rules, damaged and
// hostile archives, oversize files and link loops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/library_hooks.h"
#include "autoactivate/auto_activator.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/import.h"
#include "support/files.h"
#include "support/test_app.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using glyphbarn_lib::library::ImportProgress;
using Json = glyphbarn_lib::util::json::Json;

std::string font(const std::string& name) { return gbtest::read_bytes(gbtest::fixture("store/" + name)); }
// A distinct font: the same tables, different trailing bytes (a different content hash).
std::string variant(int i) { return font("inter-v1.ttf") + "variant " + std::to_string(i); }

using gbtest::make_zip;

using gbtest::tree;

ImportProgress progress_of(const Json& j) {
  ImportProgress p;
  for (const auto& f : j.at("families")) p.families.push_back(f.get<std::string>());
  p.done = j.at("done");
  p.total = j.at("total");
  p.added = j.at("added");
  p.duplicates = j.at("duplicates");
  p.failed = j.at("failed");
  p.finished = j.at("finished");
  return p;
}

ImportProgress counts(std::uint64_t total, std::uint64_t added, std::uint64_t duplicates, std::uint64_t failed,
                      std::vector<std::string> families = {}) {
  return ImportProgress{std::move(families), total, total, added, duplicates, failed, true};
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = glyphbarn_lib::db::Db::open(tmp.path() / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    db = *opened;
    dest = {tmp.path() / "Library", "library", 1};
    in = tmp.path() / "in";
    fs::create_directories(in);
  }
  ImportProgress import(const std::vector<fs::path>& paths) {
    return glyphbarn_lib::library::import_files_into(app, *db, dest, paths);
  }
  std::vector<ImportProgress> reports() {
    app.drain();
    std::vector<ImportProgress> out;
    for (const auto& e : app.events_named("import://progress")) out.push_back(progress_of(e.payload));
    return out;
  }

  gbtest::TempHome home;
  gbtest::TestApp app;
  gbtest::TempDir tmp;
  std::shared_ptr<glyphbarn_lib::db::Db> db;
  glyphbarn_lib::library::StoreDestination dest;
  fs::path in;
};

TEST_F(ImportTest, FolderOfSixtyFontsReportsAtStartEveryTwentyFifthAndEnd) {
  for (int i = 0; i < 60; ++i)
    gbtest::write_bytes(in / ("sub" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".ttf"), variant(i));
  gbtest::write_bytes(in / "font.woff2", "not imported");
  gbtest::write_bytes(in / "readme.txt", "not imported");
  gbtest::write_bytes(in / ".hidden.ttf", variant(100));
  gbtest::write_bytes(in / ".hidden" / "inside.ttf", variant(101));

  ImportProgress result = import({in});
  EXPECT_EQ(result, counts(60, 60, 0, 0, {"Inter"}));
  auto r = reports();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (ImportProgress{{}, 0, 60, 0, 0, 0, false}));
  EXPECT_EQ(r[1].done, 25u);
  EXPECT_EQ(r[2].done, 50u);
  for (int i : {1, 2}) {
    EXPECT_FALSE(r[i].finished);
    EXPECT_TRUE(r[i].families.empty());
  }
  EXPECT_EQ(r[3], result);
  auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "fonts://changed");
  EXPECT_TRUE(events.back().payload.is_null());
}

TEST_F(ImportTest, ProgressJsonKeysInOrder) {
  ImportProgress p{{"A", "B"}, 2, 3, 1, 1, 0, true};
  EXPECT_EQ(glyphbarn_lib::library::write_import_progress_json(p),
            R"({"families":["A","B"],"done":2,"total":3,"added":1,"duplicates":1,"failed":0,"finished":true})");
}

TEST_F(ImportTest, EmptyRequestAndRepeatedFile) {
  EXPECT_EQ(import({}), counts(0, 0, 0, 0));
  EXPECT_EQ(reports().size(), 2u);
  gbtest::write_bytes(in / "a.ttf", font("inter-v1.ttf"));
  EXPECT_EQ(import({in / "a.ttf", in / "a.ttf"}), counts(2, 1, 1, 0, {"Inter"}));
  EXPECT_EQ(import({in / "a.ttf"}), counts(1, 0, 1, 0)) << "families leaves out all-duplicate families";
  EXPECT_EQ(import({in / "missing.ttf"}), counts(0, 0, 0, 0)) << "a path that does not exist is no item";
}

TEST_F(ImportTest, ArchiveIsOneItem) {
  gbtest::write_bytes(in / "fonts.ZIP", make_zip({{"Inter/one.ttf", variant(1)},
                                          {"two.ttf", variant(2), 0},
                                          {"three.otf", variant(3)},
                                          {"README.txt", "read me"}}));
  EXPECT_EQ(import({in}), counts(1, 3, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), (std::vector<std::string>{"Inter/one.ttf", "Inter/three.otf", "Inter/two.ttf"}));
}

TEST_F(ImportTest, ArchiveEntryNames) {
  gbtest::write_bytes(in / "names.zip", make_zip({{"__MACOSX/._x.ttf", variant(1)},
                                          {"../evil.ttf", variant(2)},
                                          {"/abs.ttf", variant(3)},
                                          {"a/../../up.ttf", variant(4)},
                                          {"a/../b.ttf", variant(5)},
                                          {".fonts/a.ttf", variant(6)},
                                          {std::string("nul.ttf\0.txt", 12), variant(7)},
                                          {"dir/", ""}}));
  EXPECT_EQ(import({in / "names.zip"}), counts(1, 2, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), (std::vector<std::string>{"Inter/a.ttf", "Inter/b.ttf"}));
  EXPECT_EQ(tree(tmp.path() / "in"), std::vector<std::string>{"names.zip"}) << "nothing written outside";
  EXPECT_FALSE(fs::exists(tmp.path() / "evil.ttf"));
}

TEST_F(ImportTest, DamagedAndHostileArchiveEntriesAreSkipped) {
  std::string big(1 << 20, 'A');  // compresses to about a kilobyte
  gbtest::write_bytes(in / "bad.zip", make_zip({{"bad-crc.ttf", variant(1), 8, 0x12345678u},
                                        {"bad-crc-stored.ttf", variant(2), 0, 0x12345678u},
                                        {"short-size.ttf", variant(3), 8, std::nullopt, 100u},
                                        {"bomb.ttf", big, 8, std::nullopt, 1000u},
                                        {"stored-short.ttf", variant(4), 0, std::nullopt, 10u},
                                        {"bzip2.ttf", variant(5), 12},
                                        {"oversize.ttf", variant(6), 0, std::nullopt, 268'435'457u},
                                        {"good.ttf", variant(7)}}));
  EXPECT_EQ(import({in / "bad.zip"}), counts(1, 1, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/good.ttf"});
}

TEST_F(ImportTest, ArchiveBombIsSkippedUnread) {
  // 50 entries of 40 MB each (a font, then zeros), about 2 MB in all: every one records more
  // than 16 MiB and over 100 times its compressed size, so none is read; the real font stays.
  std::string padded = font("inter-v1.ttf");
  padded.resize(40'000'000, '\0');
  const std::string body = gbtest::deflate_raw(padded, 6);
  const std::uint32_t crc = gbtest::crc_of(padded);
  std::vector<gbtest::ZipEntry> entries;
  for (int i = 0; i < 50; ++i)
    entries.push_back(gbtest::deflated_entry("bomb" + std::to_string(i) + ".ttf", body, crc, 40'000'000u));
  entries.push_back({"real.ttf", variant(1)});
  const std::string archive = make_zip(entries);
  ASSERT_LT(archive.size(), 3'000'000u);
  gbtest::write_bytes(in / "bomb.zip", archive);

  EXPECT_EQ(import({in / "bomb.zip"}), counts(1, 1, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/real.ttf"});
}

TEST_F(ImportTest, ArchiveTotalSkipsLaterEntriesLikeDamagedOnes) {
  // The import's own total is 2 GiB; a small one shows the rule without writing gigabytes.
  std::vector<gbtest::ZipEntry> entries;
  std::uint64_t two = 0;
  for (int i = 1; i <= 4; ++i) {
    entries.push_back({"f" + std::to_string(i) + ".ttf", variant(i)});
    if (i <= 2) two += variant(i).size();
  }
  gbtest::write_bytes(in / "many.zip", make_zip(entries));
  glyphbarn_lib::util::zip::Limits limits = glyphbarn_lib::library::kImportArchiveLimits;
  limits.max_total = two + 100;
  EXPECT_EQ(glyphbarn_lib::library::import_files_into(app, *db, dest, {in / "many.zip"}, limits),
            counts(1, 2, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), (std::vector<std::string>{"Inter/f1.ttf", "Inter/f2.ttf"}));
}

TEST_F(ImportTest, UnreadableItemsCountAsFailed) {
  gbtest::write_bytes(in / "not-a-zip.zip", "this is not an archive");
  gbtest::write_bytes(in / "not-a-font.ttf", "this is not a font");
  // Larger than the limit (a sparse file: no disk space used).
  fs::path big = in / "big.ttf";
  gbtest::write_bytes(big, "");
  fs::resize_file(big, 268'435'457);
  ASSERT_EQ(::mkfifo((in / "pipe.ttf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((in / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(import({in}), counts(5, 0, 0, 5));
  EXPECT_TRUE(tree(dest.dir).empty());
}

TEST_F(ImportTest, LinkLoopEnds) {
  gbtest::write_bytes(in / "a" / "f.ttf", font("inter-v1.ttf"));
  fs::create_directory_symlink(in, in / "a" / "loop");
  fs::create_directory_symlink(in / "a", in / "again");
  EXPECT_EQ(import({in}), counts(1, 1, 0, 0, {"Inter"}));
}

TEST_F(ImportTest, EachRequestedPathHasItsOwnWalk) {
  gbtest::write_bytes(in / "a" / "f.ttf", variant(1));
  gbtest::write_bytes(in / "g.ttf", variant(2));
  fs::create_directory_symlink(in, in / "a" / "loop");
  // The folder twice: every file once added, once a duplicate.
  EXPECT_EQ(import({in, in}), counts(4, 2, 2, 0, {"Inter"}));
  // A folder and its own sub-folder, each walked whole (the sub-folder's walk reaches g.ttf
  // through the link back up); the link loop still ends in both walks.
  EXPECT_EQ(import({in / "a", in}), counts(4, 0, 4, 0));
}

TEST_F(ImportTest, CommandImportsIntoTheLibraryFolder) {
  auto paths = std::make_shared<glyphbarn_lib::Paths>();
  paths->library_dir = tmp.path() / "Library";
  paths->library_folder_id = 1;
  app.manage(paths);
  app.manage(db);
  auto activator = std::make_shared<glyphbarn_lib::autoactivate::AutoActivator>();
  app.manage(activator);
  glyphbarn_lib::connect_library_hooks(app);
  gbtest::write_bytes(in / "x.ttf", font("inter-v2.ttf"));

  std::vector<glyphbarn_lib::CommandResult> answers;
  auto call = [&] {
    answers.clear();
    ASSERT_TRUE(glyphbarn_lib::invoke_handler(app, "import_paths", Json{{"paths", {in.string()}}},
                                              [&](glyphbarn_lib::CommandResult r) { answers.push_back(r); }));
    ASSERT_TRUE(app.pump_until([&] { return !answers.empty(); }));
    ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
  };
  call();
  EXPECT_EQ(*answers[0],
            R"({"families":["Inter"],"done":1,"total":1,"added":1,"duplicates":0,"failed":0,"finished":true})");
  EXPECT_TRUE(fs::is_regular_file(paths->library_dir / "Inter" / "x.ttf"));
  EXPECT_EQ(activator->ps_index->find("Inter-Regular"), (paths->library_dir / "Inter" / "x.ttf").string())
      << "the auto-activation index knows the imported face";
  call();
  EXPECT_EQ(*answers[0], R"({"families":[],"done":1,"total":1,"added":0,"duplicates":1,"failed":0,"finished":true})");
}

}  // namespace
