// Import of files, folders and ZIP archives: progress reports, archive entry rules, damaged and
// hostile archives, oversize files and link loops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/system_env.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "support/zip_writer.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using glyphbarn_lib::library::ImportProgress;
using Json = glyphbarn_lib::util::json::Json;

// Reads a fixture font's bytes. variant builds on this, and appending text gives each variant its
// own content hash, so none counts as a duplicate.
std::string font(const std::string& name) { return gbtest::read_bytes(gbtest::fixture("store/" + name)); }
// A distinct font: the same tables, different trailing bytes (a different content hash).
std::string variant(int i) { return font("inter-v1.ttf") + "variant " + std::to_string(i); }

using gbtest::make_zip;

using gbtest::tree;

// Rebuilds an ImportProgress from a progress event's JSON payload, field by field, so emitted
// reports can be compared with == against expected values.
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

// Builds a finished report whose done equals total, the shape every final report has. Field order
// follows the JSON: families, done, total, added, duplicates, failed, finished. For example,
// counts(2, 1, 1, 0, {"Inter"}) means two items of two done, one added and one duplicate.
ImportProgress counts(std::uint64_t total, std::uint64_t added, std::uint64_t duplicates, std::uint64_t failed,
                      std::vector<std::string> families = {}) {
  return ImportProgress{std::move(families), total, total, added, duplicates, failed, true};
}

class ImportTest : public ::testing::Test {
 protected:
  // Every test gets its own database file, its own Library destination and an empty input folder
  // under a fresh temporary directory.
  void SetUp() override {
    auto opened = glyphbarn_lib::db::Db::open(tmp.path() / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    db = *opened;
    dest = {tmp.path() / "Library", "library", 1};
    in = tmp.path() / "in";
    fs::create_directories(in);
  }
  // Runs an import with the default limits and the real environment. nullptr means no ImportSpace
  // is collected, so no cause for a space refusal is reported.
  ImportProgress import(const std::vector<fs::path>& paths) {
    return glyphbarn_lib::library::import_files_into(app, *db, dest, paths, glyphbarn_lib::library::kImportLimits,
                                                     glyphbarn_lib::platform::system_env(), nullptr,
                                                     &gbtest::test_writer());
  }
  std::vector<ImportProgress> reports() {
    // Drains the app first so queued progress events are delivered, then decodes them in the order
    // they were sent.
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

// The woff2 file, the text file, the hidden file and the file inside a hidden folder are not
// items, so total is 60. Reports go out at the start (done 0), at done 25 and 50, and once at the
// end, four in all. Only the last is finished and carries families.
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
  // The last event is the fonts-changed notice with a null payload, sent after the final progress
  // report.
  EXPECT_EQ(events.back().name, "fonts://changed");
  EXPECT_TRUE(events.back().payload.is_null());
}

TEST_F(ImportTest, ProgressJsonKeysInOrder) {
  ImportProgress p{{"A", "B"}, 2, 3, 1, 1, 0, true};
  EXPECT_EQ(glyphbarn_lib::library::write_import_progress_json(p),
            R"({"families":["A","B"],"done":2,"total":3,"added":1,"duplicates":1,"failed":0,"finished":true})");
}

// An empty request still sends a start report and a final one. Naming one file twice counts two
// items: one added, one duplicate. A path that is missing adds nothing to total.
TEST_F(ImportTest, EmptyRequestAndRepeatedFile) {
  EXPECT_EQ(import({}), counts(0, 0, 0, 0));
  EXPECT_EQ(reports().size(), 2u);
  gbtest::write_bytes(in / "a.ttf", font("inter-v1.ttf"));
  EXPECT_EQ(import({in / "a.ttf", in / "a.ttf"}), counts(2, 1, 1, 0, {"Inter"}));
  EXPECT_EQ(import({in / "a.ttf"}), counts(1, 0, 1, 0)) << "families leaves out all-duplicate families";
  EXPECT_EQ(import({in / "missing.ttf"}), counts(0, 0, 0, 0)) << "a path that does not exist is no item";
}

// An archive counts as one item toward total while each font inside counts toward added. The
// upper-case .ZIP extension is recognised, the text entry is ignored, and the third field 0 stores
// two.ttf uncompressed. Files land in a family folder under their base names.
TEST_F(ImportTest, ArchiveIsOneItem) {
  gbtest::write_bytes(in / "fonts.ZIP", make_zip({{"Inter/one.ttf", variant(1)},
                                                  {"two.ttf", variant(2), 0},
                                                  {"three.otf", variant(3)},
                                                  {"README.txt", "read me"}}));
  EXPECT_EQ(import({in}), counts(1, 3, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), (std::vector<std::string>{"Inter/one.ttf", "Inter/three.otf", "Inter/two.ttf"}));
}

// Only ".fonts/a.ttf" and "a/../b.ttf" are stored. The resource-fork entry, the entries escaping
// upward, the absolute path, the name with an embedded NUL and the directory entry are all
// dropped. failed stays 0, so rejected names are not counted as failures. Unlike folders on disk,
// a dot-folder inside an archive is accepted.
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

// Entries use deflate (8), stored (0) and a method the reader does not handle (12). A fourth field
// overrides the CRC and a fifth the recorded size. Only good.ttf is stored, and failed is 0, so
// these damaged entries are skipped without being counted as failures.
TEST_F(ImportTest, DamagedAndHostileArchiveEntriesAreSkipped) {
  // One MiB of a single byte compresses to about a kilobyte, far more than its recorded size of
  // 1000.
  std::string big(1 << 20, 'A');  // compresses to about a kilobyte
  gbtest::write_bytes(in / "bad.zip", make_zip({{"bad-crc.ttf", variant(1), 8, 0x12345678u},
                                                {"bad-crc-stored.ttf", variant(2), 0, 0x12345678u},
                                                {"short-size.ttf", variant(3), 8, std::nullopt, 100u},
                                                {"bomb.ttf", big, 8, std::nullopt, 1000u},
                                                {"stored-short.ttf", variant(4), 0, std::nullopt, 10u},
                                                {"small-record.ttf", variant(8), 8, std::nullopt, 20u},
                                                {"bzip2.ttf", variant(5), 12},
                                                {"oversize.ttf", variant(6), 0, std::nullopt, 268'435'457u},
                                                {"good.ttf", variant(7)}}));
  EXPECT_EQ(import({in / "bad.zip"}), counts(1, 1, 0, 0, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/good.ttf"});
}

TEST_F(ImportTest, ArchiveBombIsSkippedUnread) {
  // 50 entries of 40 MB each (a font, then zeros), about 2 MB in all: every one records more
  // than 1 MiB and over 20 times its compressed size, so none is read and each fails; the real
  // font stays.
  std::string padded = font("inter-v1.ttf");
  padded.resize(40'000'000, '\0');
  // Compressing once and reusing the body for all 50 entries keeps the archive under 3 MB, which
  // the next assertion checks.
  const std::string body = gbtest::deflate_raw(padded, 6);
  const std::uint32_t crc = gbtest::crc_of(padded);
  std::vector<gbtest::ZipEntry> entries;
  for (int i = 0; i < 50; ++i)
    entries.push_back(gbtest::deflated_entry("bomb" + std::to_string(i) + ".ttf", body, crc, 40'000'000u));
  entries.push_back({"real.ttf", variant(1)});
  const std::string archive = make_zip(entries);
  ASSERT_LT(archive.size(), 3'000'000u);
  gbtest::write_bytes(in / "bomb.zip", archive);

  // Unlike the damaged entries, each bomb counts as failed, giving 50.
  EXPECT_EQ(import({in / "bomb.zip"}), counts(1, 1, 0, 50, {"Inter"}));
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/real.ttf"});
}

// A font followed by `noise` bytes that do not compress, then zeros up to `size` bytes.
std::string padded_font(std::size_t noise, std::size_t size) {
  // The font comes first so the entry still reads as a font. Noise and zero padding then set the
  // compression ratio.
  std::string out = font("inter-v1.ttf");
  // The xorshift generator below is seeded with noise, so calls with different noise lengths
  // produce different bytes. Each byte kept is the low eight bits of the state.
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(noise);
  for (std::size_t i = 0; i < noise; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x));
  }
  // Pads with zeros up to size. A size below the font plus noise would cut the data short.
  out.resize(size, '\0');
  return out;
}

TEST_F(ImportTest, EntriesAboveOneMibCompressedOverTwentyTimesFailUnread) {
  struct Case {
    std::string name;
    std::string data;
    bool added;
  } cases[] = {
      {"ratio-40.ttf", padded_font(50'000, 2 << 20), false},
      {"ratio-10.ttf", padded_font(200'000, 2 << 20), true},
      {"one-mib-ratio-500.ttf", padded_font(0, 1 << 20), true},  // 1 MiB itself is below the rule
      {"just-over-one-mib.ttf", padded_font(0, (1 << 20) + 1), false},
  };
  std::vector<gbtest::ZipEntry> entries;
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    entries.push_back({c.name, c.data});
    const double ratio = double(c.data.size()) / double(gbtest::deflate_raw(c.data).size());
    // This checks that each case sits on the intended side of the rule: an entry is kept when its
    // ratio is at most 20 or its size is at most 1 MiB. A failure here points at the test data,
    // not at the import.
    EXPECT_EQ(ratio <= 20 || c.data.size() <= (1u << 20), c.added) << c.name << ": ratio " << ratio;
    if (c.added) kept.push_back("Inter/" + c.name);
  }
  gbtest::write_bytes(in / "padded.zip", make_zip(entries));
  // One archive item: the two kept entries are added and the two rejected ones are failed.
  EXPECT_EQ(import({in / "padded.zip"}), counts(1, 2, 0, 2, {"Inter"}));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(tree(dest.dir), kept);
}

TEST_F(ImportTest, ArchiveTotalHoldsForTheWholeImport) {
  // The import's total is 4 GiB; a small one shows the rule without writing gigabytes. Two
  // archives of two fonts each (all of one size) and a total for two fonts: whichever archive
  // comes first, two entries are added and two fail.
  const std::uint64_t size = variant(1).size();
  for (int a : {0, 1}) {
    std::vector<gbtest::ZipEntry> entries;
    for (int i = 1; i <= 2; ++i) entries.push_back({"f" + std::to_string(a * 2 + i) + ".ttf", variant(a * 2 + i)});
    // All four fonts have the same size s. With a total of 2.5 s, two entries use 2 s and a third
    // would reach 3 s, so the split falls in the same place whichever archive the walk meets
    // first.
    ASSERT_EQ(variant(a * 2 + 2).size(), size);
    gbtest::write_bytes(in / ("part" + std::to_string(a) + ".zip"), make_zip(entries));
  }
  glyphbarn_lib::library::ImportLimits limits;
  limits.archive_total = 2 * size + size / 2;
  EXPECT_EQ(glyphbarn_lib::library::import_files_into(
                app, *db, dest, {in}, limits, glyphbarn_lib::platform::system_env(), nullptr, &gbtest::test_writer()),
            counts(2, 2, 0, 2, {"Inter"}));
  EXPECT_EQ(tree(dest.dir).size(), 2u);
}

TEST_F(ImportTest, ArchiveEntriesLeaveTheFreeSpaceFloorNamedFontsOnlyHaveToFit) {
  // Free space as the Env tells it, less every byte written. Font files named in the request
  // (or found in a named folder) are stored while they fit on the disk: with the floor plus
  // room for two and a half fonts free all four are; with room for two and a half fonts and no
  // floor, two are. An archive of four with the floor plus two and a half fonts free: two are
  // added, the rest fail, and the floor stays free.
  const std::uint64_t size = variant(1).size();
  glyphbarn_lib::library::ImportLimits limits;
  gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
  auto import_with = [&](const std::vector<fs::path>& paths) {
    return glyphbarn_lib::library::import_files_into(app, *db, dest, paths, limits, env, nullptr,
                                                     &gbtest::test_writer());
  };
  struct Case {
    std::uint64_t free;
    std::uint64_t added;
  };
  int n = 0;
  // First case: the floor plus 2.5 fonts free. Loose fonts only need to fit, so all four are
  // stored, since 1.5 fonts fit well within the floor. Second case: 2.5 fonts free and no floor,
  // so the third write no longer fits.
  for (Case c : {Case{limits.free_space_floor + 2 * size + size / 2, 4}, Case{2 * size + size / 2, 2}}) {
    env.set_free_space(c.free);
    std::uint64_t added = 0, failed = 0;
    for (int i = 0; i < 4; ++i) {
      // n keeps counting across both cases, so every file is a new variant and none counts as a
      // duplicate.
      const fs::path file = in / ("f" + std::to_string(++n) + ".ttf");
      gbtest::write_bytes(file, variant(n));
      auto one = import_with({file});
      added += one.added;
      failed += one.failed;
    }
    EXPECT_EQ(added, c.added) << c.free;
    EXPECT_EQ(failed, 4 - c.added) << c.free;
  }

  std::vector<gbtest::ZipEntry> entries;
  for (int i = 1; i <= 4; ++i) entries.push_back({"z" + std::to_string(i) + ".ttf", variant(10 + i)});
  gbtest::write_bytes(in / "fonts.zip", make_zip(entries));
  env.set_free_space(limits.free_space_floor + 2 * size + size / 2);
  EXPECT_EQ(import_with({in / "fonts.zip"}), counts(1, 2, 0, 2, {"Inter"}));
  // The free space the env reports after writing still covers the floor, so the archive's third
  // entry was refused rather than written into it.
  EXPECT_GE(*env.free_space(dest.dir), limits.free_space_floor);
}

TEST_F(ImportTest, AnImportThatStoredNothingForWantOfSpaceNamesTheCause) {
  namespace lib = glyphbarn_lib::library;
  const std::uint64_t size = variant(1).size();
  const std::uint64_t floor = lib::kImportLimits.free_space_floor;
  gbtest::write_bytes(in / "pack.zip", make_zip({{"a.ttf", variant(1)}, {"b.ttf", variant(2)}}));
  gbtest::write_bytes(in / "loose" / "c.ttf", variant(3));
  const std::string below_floor(lib::kBelowFloorText), disk_full(lib::kDiskFullText);
  using Fault = gbtest::FaultyEnv::Fault;
  struct Case {
    std::string what;
    std::vector<fs::path> paths;
    std::uint64_t free;
    // Per the expected reports, a font the disk refuses to write counts as failed, not added.
    std::size_t no_space_at;  // the k-th write fails with ENOSPC; 0: none
    ImportProgress report;
    std::optional<std::string> error;
  };
  // Walking through the cases: an archive alone below the floor stores nothing and names the
  // floor. A folder font below the floor is stored, so no cause is given. With both paths, one
  // stored font suppresses the cause. A font larger than the free space, or a write the disk
  // refuses, both give the disk-full text.
  const std::vector<Case> cases = {
      {"archive below the floor", {in / "pack.zip"}, floor - 1, 0, counts(1, 0, 0, 2), below_floor},
      {"a folder's font below the floor is stored", {in / "loose"}, floor / 2, 0, counts(1, 1, 0, 0, {"Inter"}), {}},
      {"something stored: refusals only counted",
       {in / "pack.zip", in / "loose"},
       floor / 2,
       0,
       counts(2, 1, 0, 2, {"Inter"}),
       {}},
      {"a font larger than the free space", {in / "loose" / "c.ttf"}, size / 2, 0, counts(1, 0, 0, 1), disk_full},
      {"the disk refuses the write", {in / "loose"}, 4 * floor, 1, counts(1, 0, 0, 1), disk_full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh database and library, so fonts stored in an earlier case cannot turn
    // later ones into duplicates.
    gbtest::TempDir fresh;
    auto opened = glyphbarn_lib::db::Db::open(fresh.path() / "library.db");
    ASSERT_TRUE(opened);
    lib::StoreDestination into{fresh.path() / "Library", "library", 1};
    gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
    env.set_free_space(c.free);
    env.arm(c.no_space_at, Fault::NoSpace);
    lib::ImportSpace space;
    auto report =
        lib::import_files_into(app, **opened, into, c.paths, lib::kImportLimits, env, &space, &gbtest::test_writer());
    EXPECT_EQ(report, c.report);
    // import_space_error gives text only when the space collected and the report show that nothing
    // could be stored.
    EXPECT_EQ(lib::import_space_error(report, space), c.error);
  }
}

TEST_F(ImportTest, ArchiveHoldingOneFontManyTimesWritesItOnce) {
  std::vector<gbtest::ZipEntry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back({"copy" + std::to_string(i) + ".ttf", font("inter-v1.ttf")});
  gbtest::write_bytes(in / "copies.zip", make_zip(entries));
  gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
  env.arm(0, gbtest::FaultyEnv::Fault::Io);  // only records the calls
  EXPECT_EQ(glyphbarn_lib::library::import_files_into(app, *db, dest, {in / "copies.zip"},
                                                      glyphbarn_lib::library::kImportLimits, env, nullptr,
                                                      &gbtest::test_writer()),
            counts(1, 1, 11, 0, {"Inter"}));
  auto calls = env.calls();
  // Twelve identical entries make exactly one create_exclusive call among the recorded calls. The
  // other eleven are detected as duplicates before any file is created.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("create_exclusive "); }),
            1);
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/copy0.ttf"});
}

// Five items, all failed: a non-archive .zip, a non-font .ttf, a sparse file one byte over 256
// MiB, and two named pipes carrying font and archive extensions. Nothing is written.
TEST_F(ImportTest, UnreadableItemsCountAsFailed) {
  gbtest::write_bytes(in / "not-a-zip.zip", "this is not an archive");
  gbtest::write_bytes(in / "not-a-font.ttf", "this is not a font");
  // Larger than the limit (a sparse file: no disk space used).
  fs::path big = in / "big.ttf";
  gbtest::write_bytes(big, "");
  // The file is extended without writing data, so the disk holds almost nothing while its size is
  // over the limit.
  fs::resize_file(big, 268'435'457);
  ASSERT_EQ(::mkfifo((in / "pipe.ttf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((in / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(import({in}), counts(5, 0, 0, 5));
  EXPECT_TRUE(tree(dest.dir).empty());
}

// One link points back to the top folder and another to the subfolder. The walk still ends, and it
// counts f.ttf once: total 1, not one per path through the links.
TEST_F(ImportTest, LinkLoopEnds) {
  gbtest::write_bytes(in / "a" / "f.ttf", font("inter-v1.ttf"));
  fs::create_directory_symlink(in, in / "a" / "loop");
  fs::create_directory_symlink(in / "a", in / "again");
  EXPECT_EQ(import({in}), counts(1, 1, 0, 0, {"Inter"}));
}

TEST_F(ImportTest, EachRequestedPathHasItsOwnWalk) {
  gbtest::write_bytes(in / "a" / "f.ttf", variant(1));
  gbtest::write_bytes(in / "g.ttf", variant(2));
  // The link back to in gives the walk a cycle. Each walk must stop the cycle on its own, without
  // sharing state with another walk.
  fs::create_directory_symlink(in, in / "a" / "loop");
  // The folder twice: every file once added, once a duplicate.
  EXPECT_EQ(import({in, in}), counts(4, 2, 2, 0, {"Inter"}));
  // A folder and its own sub-folder, each walked whole (the sub-folder's walk reaches g.ttf
  // through the link back up); the link loop still ends in both walks.
  EXPECT_EQ(import({in / "a", in}), counts(4, 0, 4, 0));
}

// Registers paths, database and auto-activator with the app, wires the library hooks, then drives
// the "import_paths" command. Its answer is the final report's JSON. A second run of the same file
// answers with one duplicate and empty families.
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
  // Each call clears earlier answers, invokes the handler, and pumps the app until the reply
  // callback has run, since the answer arrives asynchronously.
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
  // The imported face's PostScript name resolves to the stored path, so the hooks also fed the
  // auto-activator.
  EXPECT_EQ(activator->ps_index->find("Inter-Regular"), (paths->library_dir / "Inter" / "x.ttf").string())
      << "the auto-activation index knows the imported face";
  call();
  EXPECT_EQ(*answers[0], R"({"families":[],"done":1,"total":1,"added":0,"duplicates":1,"failed":0,"finished":true})");
}

TEST_F(ImportTest, CommandAnswersTheCauseWhenNothingCouldBeStoredForSpace) {
  auto paths = std::make_shared<glyphbarn_lib::Paths>();
  paths->library_dir = tmp.path() / "Library";
  paths->library_folder_id = 1;
  app.manage(paths);
  app.manage(db);
  auto env = std::make_shared<gbtest::FaultyEnv>(glyphbarn_lib::platform::system_env());
  env->set_free_space(glyphbarn_lib::library::kImportLimits.free_space_floor / 2);
  // Managing the FaultyEnv as the app's Env makes the command handler see free space at half the
  // floor.
  app.manage<glyphbarn_lib::util::Env>(env);
  gbtest::write_bytes(in / "pack.zip", make_zip({{"a.ttf", variant(1)}}));
  gbtest::write_bytes(in / "loose" / "b.ttf", variant(2));
  auto call = [&](const fs::path& path) {
    std::optional<glyphbarn_lib::CommandResult> answer;
    EXPECT_TRUE(glyphbarn_lib::invoke_handler(app, "import_paths", Json{{"paths", {path.string()}}},
                                              [&](glyphbarn_lib::CommandResult r) { answer = std::move(r); }));
    EXPECT_TRUE(app.pump_until([&] { return answer.has_value(); }));
    // A missing answer becomes an error value, so the comparison fails instead of throwing from
    // value().
    return answer.value_or(std::unexpected(std::string("no answer")));
  };
  // The archive alone is refused below the floor, and the command answers with the floor's text
  // instead of a report.
  EXPECT_EQ(call(in / "pack.zip"),
            std::unexpected(std::string("Not enough free disk space: the library keeps 1 GiB free.")));
  // The final report still went out with the refusal counted.
  EXPECT_EQ(reports().back(), counts(1, 0, 0, 1));
  // A font file the user named is stored below the floor.
  EXPECT_EQ(call(in / "loose"),
            R"({"families":["Inter"],"done":1,"total":1,"added":1,"duplicates":0,"failed":0,"finished":true})");
}

}  // namespace
