// Storing font files into a managed folder: duplicates, names that are taken, family folder
// names, and that nothing stays on disk when a store fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "db/db.h"
#include "fontfile/face_reader.h"
#include "library/scan.h"
#include "library/store.h"
#include "platform/system_env.h"
#include "support/faulty_env.h"
#include "support/files.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/hash.h"

namespace {

namespace fs = std::filesystem;
using glyphbarn_lib::library::sanitize_file_name;
using glyphbarn_lib::library::store_font_file;
using glyphbarn_lib::library::StoreBatch;
using glyphbarn_lib::library::StoreDestination;
using glyphbarn_lib::library::StoreOutcome;

// Reads a fixture from the "store/" fixture folder and returns its whole contents as a string,
// ready to hand to the store as file bytes.
std::string font(const std::string& name) { return gbtest::read_bytes(gbtest::fixture("store/" + name)); }

using gbtest::tree;

// Gives each test a fresh temporary folder and database, with a destination whose folder is
// "Library" inside that temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  // Opening the database is asserted here, so a test stops before any store or row count can run
  // against a null db.
  void SetUp() override {
    auto opened = glyphbarn_lib::db::Db::open(tmp.path() / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    db = *opened;
    dest = StoreDestination{tmp.path() / "Library", "library", 1};
  }
  // Runs store_font_file through gbtest::in_queue, the same wrapper this file uses for its other
  // database writes (insert_faces and the DROP TABLE).
  StoreOutcome store(const std::string& name, const std::string& bytes) {
    return gbtest::in_queue([&] { return store_font_file(*db, dest, name, bytes); });
  }
  // Counts the rows in the font table whose path column equals p's string. It returns -1 when the
  // query fails, so a failure cannot pass for zero rows.
  std::int64_t rows_for(const fs::path& p) {
    return db->with([&](glyphbarn_lib::db::Connection& c) {
      return c.query_i64("SELECT count(*) FROM font WHERE path = ?1", p.string()).value_or(-1);
    });
  }

  // The members are declared in this order, so they are destroyed as dest, db, tmp. The database
  // is closed before its temporary folder is removed.
  gbtest::TempDir tmp;
  std::shared_ptr<glyphbarn_lib::db::Db> db;
  StoreDestination dest;
};

// Duplicates are judged by content, not by name. The second call gives other bytes-equal input
// under a new name, and neither a file nor a row is added.
TEST_F(StoreTest, SameFileTwiceIsADuplicateAndWritesNothing) {
  EXPECT_EQ(store("Inter.ttf", font("inter-v1.ttf")), StoreOutcome::added("Inter"));
  EXPECT_EQ(store("Other name.ttf", font("inter-v1.ttf")), StoreOutcome::duplicate());
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/Inter.ttf"});
  EXPECT_EQ(rows_for(dest.dir / "Inter/Inter.ttf"), 1);
}

// v2 has different bytes but the same given name. It is stored as Inter-<first 8 hex digits of its
// BLAKE3 hash>.ttf, and v1 is left unchanged.
TEST_F(StoreTest, SecondFileOfTheSameNameGetsTheHashSuffix) {
  std::string v1 = font("inter-v1.ttf"), v2 = font("inter-v2.ttf");
  EXPECT_EQ(store("Inter.ttf", v1), StoreOutcome::added("Inter"));
  EXPECT_EQ(store("Inter.ttf", v2), StoreOutcome::added("Inter"));
  std::string suffixed = "Inter/Inter-" + glyphbarn_lib::util::blake3_hex(v2).substr(0, 8) + ".ttf";
  // tree sorts its paths, and '-' (0x2D) sorts before '.' (0x2E). That is why the suffixed name
  // comes first.
  EXPECT_EQ(tree(dest.dir), (std::vector<std::string>{suffixed, "Inter/Inter.ttf"}));  // sorted
  EXPECT_EQ(gbtest::read_bytes(dest.dir / "Inter/Inter.ttf"), v1);
  EXPECT_EQ(gbtest::read_bytes(dest.dir / suffixed), v2);
}

// A file already holding the hash-suffixed name (with its own rows) is neither overwritten
// nor deleted; the next name of the sequence is used.
TEST_F(StoreTest, TakenSuffixedNameIsKeptAndTheNextNameUsed) {
  std::string v1 = font("inter-v1.ttf"), v2 = font("inter-v2.ttf"), v3 = font("inter-v3.ttf");
  std::string h8 = glyphbarn_lib::util::blake3_hex(v2).substr(0, 8);
  ASSERT_EQ(store("Inter.ttf", v1), StoreOutcome::added("Inter"));
  fs::path taken = dest.dir / "Inter" / ("Inter-" + h8 + ".ttf");
  // Writes v3 straight to the name v2 would get, bypassing the store.
  std::ofstream(taken, std::ios::binary) << v3;
  auto faces = glyphbarn_lib::library::read_faces(v3);
  ASSERT_TRUE(faces);
  // Records rows for the planted file, so the store sees the name as taken by a library file and
  // not as a stray file.
  ASSERT_TRUE(gbtest::in_queue([&] {
    return glyphbarn_lib::library::insert_faces(*db, taken.string(), glyphbarn_lib::util::blake3_hex(v3), "ttf", *faces,
                                                "library", 1, 0);
  }));

  // v2 then goes to Inter-<h8>-2.ttf. The planted file keeps both its bytes and its single row.
  EXPECT_EQ(store("Inter.ttf", v2), StoreOutcome::added("Inter"));
  fs::path next = dest.dir / "Inter" / ("Inter-" + h8 + "-2.ttf");
  EXPECT_EQ(gbtest::read_bytes(taken), v3);
  EXPECT_EQ(rows_for(taken), 1);
  EXPECT_EQ(gbtest::read_bytes(next), v2);
  EXPECT_EQ(rows_for(next), 1);
  // Three entries means v1, the planted file and v2's file, with nothing else in the tree.
  EXPECT_EQ(tree(dest.dir).size(), 3u) << "no temporary file left behind";
}

// The family folder name comes from the font's family name. '/' and ':' become '_', the ellipsis
// becomes "_", and 150 letters are cut to 100. For the collection, the family "Collection First"
// is reported and two rows are recorded.
TEST_F(StoreTest, FamilyFolderNames) {
  struct Case {
    const char* fixture;
    std::string family;
    std::string folder;
  } cases[] = {
      {"family-slash-colon.ttf", "Foo/Bar: Pro", "Foo_Bar_ Pro"},
      {"family-ellipsis.ttf", "\u2026", "_"},
      {"family-150-letters.ttf", std::string(150, 'L'), std::string(100, 'L')},
      {"collection.ttc", "Collection First", "Collection First"},
  };
  // All cases share one destination, and each fixture has different bytes, so none of them is
  // taken as a duplicate.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(store(c.fixture, font(c.fixture)), StoreOutcome::added(c.family));
    EXPECT_TRUE(fs::is_regular_file(dest.dir / c.folder / c.fixture));
  }
  EXPECT_EQ(rows_for(dest.dir / "Collection First" / "collection.ttc"), 2) << "one row per face";
}

// Each case uses a different fixture from the list, so no store is rejected as a duplicate of an
// earlier case. The cases show the extension lower-cased, any folder part dropped and '!'
// replaced. A missing extension becomes ".ttf", a bare ".ttf" becomes "_ttf.ttf", and an empty
// name or "a/.." falls back to "font.ttf".
TEST_F(StoreTest, FileNameStemAndExtension) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"FONT.OTF", "FONT.otf"},
      {"/some/folder/My Font!.ttf", "My Font_.ttf"},
      {"noextension", "noextension.ttf"},
      {".ttf", "_ttf.ttf"},
      {"", "font.ttf"},
      {"a/..", "font.ttf"},
  };
  // There are six fixtures for the six cases, indexed by i in order.
  const char* fixtures[] = {"inter-v1.ttf",           "inter-v2.ttf",        "inter-v3.ttf",
                            "family-slash-colon.ttf", "family-ellipsis.ttf", "family-150-letters.ttf"};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string bytes = font(fixtures[i++]);
    StoreOutcome out = store(c.given, bytes);
    ASSERT_EQ(out.kind, StoreOutcome::Kind::Added);
    // The folder is found through sanitize_file_name of the reported family, so the test does not
    // have to know each fixture's family.
    fs::path stored = dest.dir / sanitize_file_name(out.family) / c.stored;
    EXPECT_EQ(gbtest::read_bytes(stored), bytes);
  }
  // Checks that the row stored for FONT.otf has the format "otf". "?" stands for a failed prepare
  // or a missing row, so either shows up as a mismatch.
  auto format = db->with([&](glyphbarn_lib::db::Connection& c) {
    auto st = c.prepare("SELECT format FROM font WHERE path LIKE '%FONT.otf'");
    return st && st->step().value_or(false) ? st->column_text(0) : std::string("?");
  });
  EXPECT_EQ(format, "otf");
}

// The length 27 covers the two control bytes plus the 25 characters of text. Both unreadable bytes
// and empty input fail, and nothing appears under dest.dir.
TEST_F(StoreTest, NotAFontFailsAndWritesNothing) {
  EXPECT_EQ(store("random.ttf", std::string("\x01\x02garbage bytes, not a font", 27)), StoreOutcome::failed());
  EXPECT_EQ(store("empty.ttf", ""), StoreOutcome::failed());
  EXPECT_TRUE(tree(dest.dir).empty());
}

// Dropping the font table makes the recording step fail after the file has been written. The store
// must then remove the file it wrote.
TEST_F(StoreTest, FailedRecordingRemovesTheWrittenFile) {
  gbtest::in_queue(
      [&] { return db->with([](glyphbarn_lib::db::Connection& c) { (void)c.execute_batch("DROP TABLE font"); }); });
  EXPECT_EQ(store("Inter.ttf", font("inter-v1.ttf")), StoreOutcome::failed());
  EXPECT_TRUE(tree(dest.dir).empty());
}

TEST_F(StoreTest, DestinationThatCannotBeCreatedFails) {
  // A regular file sits where the destination folder should be, so the folder cannot be created.
  std::ofstream(tmp.path() / "blocker") << "a file where the folder should be";
  dest.dir = tmp.path() / "blocker";
  EXPECT_EQ(store("Inter.ttf", font("inter-v1.ttf")), StoreOutcome::failed());
}

// Eight threads store the same bytes under the same name. Exactly one is added and seven are
// duplicates, leaving a single file on disk.
TEST_F(StoreTest, ConcurrentStoresOfTheSameBytesAddOnce) {
  std::string bytes = font("inter-v1.ttf");
  // The vector is sized up front, so each thread writes only its own slot.
  std::vector<StoreOutcome> outcomes(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { outcomes[i] = store("Inter.ttf", bytes); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), StoreOutcome::added("Inter")), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), StoreOutcome::duplicate()), 7);
  EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/Inter.ttf"});
}

// Calls of the Env whose text begins with `prefix` ("create_exclusive ", "fsync ").
std::size_t calls_starting(const gbtest::FaultyEnv& env, const std::string& prefix) {
  // Counts the recorded Env calls whose text starts with prefix.
  auto calls = env.calls();
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

// Each round uses its own temporary folder and database instead of the fixture's, so the two
// rounds cannot see each other's files.
TEST_F(StoreTest, CopiesInOneBatchAreWrittenOnce) {
  // The same font twelve times in one batch (an archive holding one font many times): one file
  // is written and synced, the rest are duplicates that write nothing, whether they come one
  // after another or all at once.
  const std::string bytes = font("inter-v1.ttf");
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "concurrent adds" : "one after another");
    gbtest::TempDir dir;
    auto opened = glyphbarn_lib::db::Db::open(dir.path() / "library.db");
    ASSERT_TRUE(opened);
    StoreDestination into{dir.path() / "Library", "library", 1};
    gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
    env.arm(0, gbtest::FaultyEnv::Fault::Io);  // only records the calls
    StoreBatch batch(**opened, into, env, &gbtest::test_writer());
    // Holds the outcome add returns at once. Adds that return nullopt get their outcome from
    // finish(), and the two together must make twelve.
    std::vector<std::optional<StoreOutcome>> now(12);
    auto add = [&](int i) { now[i] = batch.add("copy" + std::to_string(i) + ".ttf", bytes); };
    if (together) {
      std::vector<std::thread> threads;
      for (int i = 0; i < 12; ++i) threads.emplace_back(add, i);
      for (auto& t : threads) t.join();
    } else {
      for (int i = 0; i < 12; ++i) add(i);
    }
    std::vector<StoreOutcome> outcomes = batch.finish();
    for (const auto& o : now)
      if (o) outcomes.push_back(*o);
    ASSERT_EQ(outcomes.size(), 12u);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), StoreOutcome::added("Inter")), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), StoreOutcome::duplicate()), 11);
    EXPECT_EQ(calls_starting(env, "create_exclusive "), 1u);
    EXPECT_EQ(calls_starting(env, "syncfs "), 0u);
    // The prefix ".copy" matches the temporary name of whichever copy was written, for example
    // ".copy0.<16 hex>.tmp". Exactly one of them is synced.
    EXPECT_EQ(calls_starting(env, "fsync " + (into.dir / "Inter" / ".copy").string()), 1u);
    EXPECT_EQ(tree(into.dir).size(), 1u);
  }
}

// Both blocks share one FaultyEnv, which is re-armed before each step that must fail.
TEST_F(StoreTest, CopyOfAFileThatFailsIsStoredOrFailsWithIt) {
  const std::string bytes = font("inter-v1.ttf");
  using Fault = gbtest::FaultyEnv::Fault;
  gbtest::FaultyEnv env(glyphbarn_lib::platform::system_env());
  {
    // The first one's write fails for a full disk: its claim is let go and the next equal file
    // is written and stored.
    StoreBatch batch(*db, dest, env, &gbtest::test_writer());
    // With this fault armed, the first add fails at once with ENOSPC and is marked disk_full.
    env.arm(1, Fault::NoSpace);
    auto first = batch.add("a.ttf", bytes);
    ASSERT_TRUE(env.fired());
    EXPECT_EQ(first, StoreOutcome::failed(ENOSPC));
    EXPECT_TRUE(first->disk_full);
    // Later equal files return nullopt and are settled in finish(). b.ttf is written under its
    // given name and c.ttf is a duplicate of it.
    EXPECT_EQ(batch.add("b.ttf", bytes), std::nullopt);
    EXPECT_EQ(batch.add("c.ttf", bytes), std::nullopt);
    EXPECT_EQ(batch.finish(), (std::vector<StoreOutcome>{StoreOutcome::added("Inter"), StoreOutcome::duplicate()}));
    EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/b.ttf"});
  }
  {
    // The first one is written but lost in finish() (the disk refuses the sync): its copies are
    // not reported as duplicates of a file the library does not hold.
    const std::string other = font("inter-v2.ttf");
    StoreBatch batch(*db, dest, env, &gbtest::test_writer());
    env.arm(0, Fault::Io);
    EXPECT_EQ(batch.add("d.ttf", other), std::nullopt);
    EXPECT_EQ(batch.add("e.ttf", other), std::nullopt);
    env.arm(1, Fault::Sync);
    // Both the written file and its copy are reported as failed, and the folder still holds only
    // b.ttf.
    EXPECT_EQ(batch.finish(), (std::vector<StoreOutcome>{StoreOutcome::failed(), StoreOutcome::failed()}));
    EXPECT_EQ(tree(dest.dir), std::vector<std::string>{"Inter/b.ttf"});
  }
}

// Names are trimmed, and empty or blank names become "Untitled". '.', '\'', '&' and tab become
// '_', each invalid byte becomes one '_', and non-ASCII letters and digits are kept. The limit is
// 100 characters and 200 bytes. For 100 three-byte characters, 66 fit in 198 bytes, while 67 would
// need 201.
TEST(SanitizeFileName, Cases) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\u5b57";  // three bytes each
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Foo/Bar: Pro", "Foo_Bar_ Pro"},
      {"  Inter  ", "Inter"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"a.b'c&d", "a_b_c_d"},
      {"Tab\there", "Tab_here"},
      {"\u00c9cole-\u0661_2", "\u00c9cole-\u0661_2"},
      {"\xff\xfe", "__"},
      {std::string(150, 'x'), std::string(100, 'x')},
      {cjk, cjk.substr(0, 66 * 3)},  // at most 200 bytes, whole characters
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// The accepted shape is "." + a non-empty stem + "." + exactly 16 lower-case hex digits + ".tmp",
// with nothing after it.
TEST(StoreTemporaries, NamePattern) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".Inter.0123456789abcdef.tmp", true},
      {".Inter Display_Bold.fedcba9876543210.tmp", true},
      {".font.0000000000000000.tmp", true},
      {".Inter.0123456789ABCDEF.tmp", false},   // the store writes lower case
      {".Inter.0123456789abcde.tmp", false},    // 15 digits
      {".Inter.0123456789abcdef0.tmp", false},  // 17 digits
      {".Inter.0123456789abcdeg.tmp", false},
      {"..0123456789abcdef.tmp", false},      // no stem
      {".a.b.0123456789abcdef.tmp", false},   // a stem the store never makes
      {"Inter.0123456789abcdef.tmp", false},  // not hidden
      {".Inter.0123456789abcdef.tmp.ttf", false},
      {".Inter.0123456789abcdef.TMP", false},
      {".notes.tmp", false},
      {".tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glyphbarn_lib::library::is_store_temporary_name(c.name), c.temporary) << c.name;
}

// Only pattern-matching files directly inside a family folder and older than the limit are
// removed: the two-hour and 61-minute ones, giving 2. A 59-minute file, files at the top level or
// deeper, and anything behind a symlink are left.
TEST(StoreTemporaries, OnlyOldOnesOfTheStorePatternInFamilyFoldersAreRemoved) {
  gbtest::TempDir tmp;
  const fs::path dir = tmp.path() / "Library";
  const auto now = std::chrono::system_clock::now();
  // Creates the file, then sets its modification time back by age.
  auto plant = [&](const fs::path& p, std::chrono::seconds age) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "partial font";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  };
  using std::chrono::hours;
  using std::chrono::minutes;
  plant(dir / "Inter" / ".Inter.0123456789abcdef.tmp", hours(2));            // removed
  plant(dir / "Roboto" / ".Roboto-Bold.fedcba9876543210.tmp", minutes(61));  // removed
  plant(dir / "Roboto" / ".Roboto.1111111111111111.tmp", minutes(59));       // young: another instance may write it
  plant(dir / "Inter" / ".notes.tmp", hours(2));                             // not the store's
  plant(dir / "Inter" / "Inter.ttf", hours(2));
  plant(dir / ".top.2222222222222222.tmp", hours(2));                     // the store never writes here
  plant(dir / "Inter" / "deeper" / ".x.3333333333333333.tmp", hours(2));  // nor here
  plant(tmp.path() / "elsewhere" / ".y.4444444444444444.tmp", hours(2));
  fs::create_directory_symlink(tmp.path() / "elsewhere", dir / "Linked");  // never followed

  // now is passed in explicitly, so the ages are measured against a single fixed instant.
  EXPECT_EQ(glyphbarn_lib::library::remove_stale_store_temporaries(dir, hours(1), now), 2u);
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{
                                  "Library/.top.2222222222222222.tmp",
                                  "Library/Inter/.notes.tmp",
                                  "Library/Inter/Inter.ttf",
                                  "Library/Inter/deeper/.x.3333333333333333.tmp",
                                  "Library/Roboto/.Roboto.1111111111111111.tmp",
                                  "elsewhere/.y.4444444444444444.tmp",
                              }));
  // A folder that does not exist removes nothing and returns 0.
  EXPECT_EQ(glyphbarn_lib::library::remove_stale_store_temporaries(tmp.path() / "missing", hours(1), now), 0u);
}

// Under a permissive umask the stored file and its family folder still give no one else write
// access: activation hard-links the file into a fonts folder others read.
TEST_F(StoreTest, FilesAndFamilyFoldersAreOwnerWritableOnlyUnderAnyUmask) {
  // With umask 0, any group or other write bit would have to come from the store itself. The umask
  // is restored before the ASSERTs, so a failure cannot leave it at 0.
  const mode_t previous = ::umask(0);
  auto added = store("Inter.ttf", font("inter-v1.ttf"));
  // A second destination folder, whose Inter folder starts empty, checks that a freshly created
  // family folder gets the same modes.
  auto downloaded = gbtest::in_queue([&] {
    return store_font_file(*db, StoreDestination{tmp.path() / "Downloads", "google", 2}, "Inter.ttf",
                           font("inter-v2.ttf"));
  });
  ::umask(previous);
  ASSERT_EQ(added, StoreOutcome::added("Inter"));
  ASSERT_EQ(downloaded, StoreOutcome::added("Inter"));
  for (const fs::path& p : {dest.dir / "Inter", dest.dir / "Inter/Inter.ttf", tmp.path() / "Downloads/Inter",
                            tmp.path() / "Downloads/Inter/Inter.ttf"}) {
    struct stat st {};
    // lstat checks the entry itself, not anything it might point to.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 022, 0u) << p << " has mode " << std::oct << (st.st_mode & 0777);
    EXPECT_NE(st.st_mode & 0400, 0u) << p;  // still readable by its owner
  }
}

// The start-up sweep also removes the family folders killed imports left empty, once they are as
// old as a stale temporary; a folder with anything else in it, or a young one, stays.
TEST(StoreTemporaries, EmptyFamilyFoldersOlderThanTheLimitAreRemoved) {
  // 3 counts Empty Old, plus the stale temporary and the folder it leaves empty.
  gbtest::TempDir tmp;
  const fs::path dir = tmp.path() / "Library";
  const auto now = std::chrono::system_clock::now();
  using std::chrono::hours;
  using std::chrono::minutes;
  auto folder = [&](const std::string& name, std::chrono::seconds age, std::vector<std::string> files = {},
                    std::chrono::seconds file_age = hours(2)) {
    fs::create_directories(dir / name);
    for (const auto& f : files) {
      std::ofstream(dir / name / f) << "x";
      fs::last_write_time(dir / name / f, fs::file_time_type::clock::now() - file_age);
    }
    // Adding files changes the folder's time, so the folder's age is set last.
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
  };
  folder("Empty Old", hours(2));                                             // removed
  folder("Only Stale Temporary", hours(2), {".Font.0123456789abcdef.tmp"});  // both removed
  folder("Empty Young", minutes(10));                                        // an import may be about to write
  // The folder is old but its temporary is young, so both stay.
  folder("Young Temporary", hours(2), {".Font.1111111111111111.tmp"}, minutes(10));
  folder("Kept Font", hours(2), {"Font.ttf"});
  folder("Kept Notes", hours(2), {".notes.tmp"});
  folder("Nested", hours(2));
  fs::create_directories(dir / "Nested" / "inner");
  // Creating inner reset Nested's time, so its age is set again. It stays only because it is not
  // empty.
  fs::last_write_time(dir / "Nested", fs::file_time_type::clock::now() - hours(2));
  fs::create_directories(tmp.path() / "elsewhere" / "empty");
  fs::create_directory_symlink(tmp.path() / "elsewhere" / "empty", dir / "Linked");  // never followed

  EXPECT_EQ(glyphbarn_lib::library::remove_stale_store_temporaries(dir, hours(1), now), 3u);
  std::vector<std::string> left;
  // Only the direct entries of Library are listed. The symlink Linked remains, and its target is
  // checked separately.
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Empty Young", "Kept Font", "Kept Notes", "Linked", "Nested",
                                            "Young Temporary"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "empty"));
  EXPECT_TRUE(fs::exists(dir / "Young Temporary" / ".Font.1111111111111111.tmp"));
}

}  // namespace
