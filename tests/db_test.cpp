// Library database: opening and schema, the RAII layer, the query helpers, the folder registry.
#include "db/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/query.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"

namespace db = glyphbarn_lib::db;
namespace fs = std::filesystem;

namespace {

// A second, independent connection to the same file (as another process would hold it).
struct RawConnection {
  sqlite3* db = nullptr;
  // A failed open is recorded with EXPECT rather than ASSERT, so the object is still built and
  // later calls run against whatever handle sqlite3_open left. sqlite3_open creates the file when
  // it does not exist.
  explicit RawConnection(const fs::path& p) { EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK); }
  // sqlite3_close_v2 accepts a null handle as a no-op, so the destructor is harmless even if the
  // open never set `db`.
  ~RawConnection() { sqlite3_close_v2(db); }
  // Runs one or more statements separated by semicolons in a single call. On failure the test
  // records SQLite's message and the failing SQL. Because ASSERT_EQ sits inside this helper, it
  // returns only from exec, not from the calling test.
  void exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    ASSERT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
  }
  // Collects the first column of every result row as text, so callers compare plain strings. A
  // NULL becomes "<null>". The loop stops at the first step that is not SQLITE_ROW, so an error
  // mid-scan simply ends the list.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    sqlite3_finalize(st);
    return out;
  }
};

// Lists the user-created objects of one type (for example "table" or "index"), sorted by name so
// the result compares directly with kTables or kIndexes. The NOT LIKE filter drops SQLite's own
// objects, such as automatic indexes.
std::vector<std::string> names_of(db::Db& d, const char* type) {
  return d.with([&](db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->bind(1, type).has_value());
    while (st->step().value_or(false)) out.push_back(st->column_text(0));
    return out;
  });
}

// Kept in the byte order that ORDER BY name produces, which is why "collection" comes before
// "collection_family".
const std::vector<std::string> kTables = {"collection", "collection_family", "feature",      "folder", "font",
                                          "license",    "removed_file",      "smart_filter", "tag",    "tag_family"};
// Only explicitly created indexes appear; the ones SQLite makes for UNIQUE or PRIMARY KEY
// constraints are named sqlite_autoindex_* and filtered out by names_of.
const std::vector<std::string> kIndexes = {"font_family", "font_folder", "font_hash", "font_ps"};

// Inserts one font row with fixed placeholder hash, style, PostScript name and added time, and
// returns its rowid. Only path, family and folder_id vary between calls. The write runs inside
// gbtest::in_queue, as every write in this file does.
std::int64_t insert_face(db::Db& d, const std::string& path, const std::string& family, std::int64_t folder_id) {
  return gbtest::in_queue([&] {
    return d.with([&](db::Connection& c) {
      auto n = c.execute(
          "INSERT INTO font (path, hash, folder_id, family, style, ps_name, added) VALUES (?1, 'h', ?2, ?3, 'Regular', "
          "'P', 1)",
          path, folder_id, family);
      // error() is read only when the insert failed, so the message expression never touches an
      // empty expected.
      EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message);
      // Read on the same connection right after the INSERT, so it is this row's id.
      return c.last_insert_rowid();
    });
  });
}

}  // namespace

// A path with no file yields the full layout: every table and index, user_version 0, a 34-column
// font table, WAL journaling and foreign keys enforced.
TEST(DbOpen, NewFileGetsTheWholeSchema) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db");
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(names_of(**d, "table"), kTables);
  EXPECT_EQ(names_of(**d, "index"), kIndexes);
  (*d)->with([](db::Connection& c) {
    EXPECT_EQ(c.query_i64("PRAGMA user_version").value(), 0);
    EXPECT_EQ(c.query_i64("SELECT count(*) FROM pragma_table_info('font')").value(), 34);
    // journal_mode answers with text, not an integer, so it is read through a statement rather
    // than query_i64.
    auto st = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->column_text(0), "wal");
    EXPECT_EQ(c.query_i64("PRAGMA foreign_keys").value(), 1);
  });
}

// A file with an older font table (four columns, no `source`) and a few other tables gets the
// current layout. The font table is recreated empty, while the rows of folder, collection, tag and
// license survive.
TEST(DbOpen, OldLayoutFontTableIsRebuiltOtherTablesKept) {
  gbtest::TempDir dir;
  auto path = dir.path() / "library.db";
  {
    // The raw connection lives in its own scope so it is closed before Db::open touches the file.
    RawConnection old(path);
    old.exec(
        "CREATE TABLE folder (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, name TEXT NOT "
        "NULL);"
        "CREATE TABLE font (id INTEGER PRIMARY KEY, path TEXT NOT NULL, family TEXT NOT NULL, starred INTEGER);"
        "CREATE INDEX font_family ON font(family);"
        "CREATE TABLE collection (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created INTEGER NOT NULL);"
        "CREATE TABLE tag (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL);"
        "CREATE TABLE license (family TEXT PRIMARY KEY, kind TEXT NOT NULL DEFAULT '');"
        "INSERT INTO folder VALUES (1, '/f', 'user', 'f');"
        "INSERT INTO font VALUES (1, '/f/a.ttf', 'A', 1);"
        "INSERT INTO collection VALUES (1, 'Picks', 5);"
        "INSERT INTO tag VALUES (1, 'Warm', 'red');"
        "INSERT INTO license (family, kind) VALUES ('a', 'Desktop');");
  }
  auto d = db::Db::open(path);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(names_of(**d, "table"), kTables);
  EXPECT_EQ(names_of(**d, "index"), kIndexes);
  (*d)->with([](db::Connection& c) {
    // The one old font row is not carried over: the rebuilt table is empty.
    EXPECT_EQ(c.query_i64("SELECT count(*) FROM font").value(), 0);
    // The `source` column exists only in the current layout, so finding it shows the font table
    // was rebuilt.
    EXPECT_EQ(c.query_i64("SELECT count(*) FROM pragma_table_info('font') WHERE name = 'source'").value(), 1);
    for (const char* table : {"folder", "collection", "tag", "license"})
      EXPECT_EQ(c.query_i64(std::string("SELECT count(*) FROM ") + table).value(), 1) << table;
  });
}

// Writes a row, closes, snapshots the schema text, then opens twice more. Reopening an already
// current file must keep the font row and leave every CREATE statement byte-identical, so no
// rebuild happens.
TEST(DbOpen, UpToDateFileOpenedTwiceIsUnchanged) {
  gbtest::TempDir dir;
  auto path = dir.path() / "library.db";
  std::vector<std::string> schema;
  {
    auto d = db::Db::open(path);
    ASSERT_TRUE(d.has_value()) << d.error();
    insert_face(**d, "/x/a.ttf", "Alpha", 0);
    gbtest::in_queue([&] {
      // Sets both flags on the single row so the reopened library can be checked for them
      // together.
      return (*d)->with(
          [](db::Connection& c) { ASSERT_TRUE(c.execute("UPDATE font SET starred = 1, active = 1").has_value()); });
    });
  }
  {
    RawConnection raw(path);
    // The snapshot is taken through a raw connection after the Db is closed, so it reflects what
    // is stored in the file.
    schema = raw.column("SELECT sql FROM sqlite_master ORDER BY name");
  }
  for (int i = 0; i < 2; ++i) {
    auto d = db::Db::open(path);
    ASSERT_TRUE(d.has_value()) << d.error();
    (*d)->with([](db::Connection& c) {
      // A rebuild like the one in the previous test would have emptied font, and this count would
      // drop to 0.
      EXPECT_EQ(c.query_i64("SELECT count(*) FROM font WHERE starred = 1 AND active = 1").value(), 1);
    });
  }
  RawConnection raw(path);
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

// A connection that keeps an exclusive lock makes Db::open fail with SQLite's "database is
// locked". The open must not damage the file: after the holder closes, all three rows are present
// and carry its update.
TEST(DbOpen, FileLockedExclusivelyFailsWithoutLosingRows) {
  gbtest::TempDir dir;
  auto path = dir.path() / "library.db";
  {
    auto d = db::Db::open(path);
    ASSERT_TRUE(d.has_value()) << d.error();
    // Three rows, so the final count shows that none went missing.
    for (int i = 0; i < 3; ++i) insert_face(**d, "/x/" + std::to_string(i) + ".ttf", "F", 0);
  }
  {
    RawConnection holder(path);
    // In EXCLUSIVE locking mode the connection keeps its locks after its write commits, until it
    // closes, so the open below meets a held lock.
    holder.exec("PRAGMA locking_mode = EXCLUSIVE; UPDATE font SET starred = 1;");
    auto d = db::Db::open(path);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "database is locked");
  }
  // Opened only after `holder` has gone out of scope and released its lock.
  RawConnection after(path);
  // "3" means the holder's update was committed and the failed open removed nothing.
  EXPECT_EQ(after.column("SELECT count(*) FROM font WHERE starred = 1"), std::vector<std::string>{"3"});
}

// A plain write transaction held by another connection (BEGIN IMMEDIATE) must not stop the library
// from opening. In WAL mode readers still see the last committed state, here the one row.
TEST(DbOpen, OrdinaryWriteTransactionOfAnotherConnectionDoesNotBlock) {
  gbtest::TempDir dir;
  auto path = dir.path() / "library.db";
  {
    auto d = db::Db::open(path);
    ASSERT_TRUE(d.has_value()) << d.error();
    insert_face(**d, "/x/a.ttf", "F", 0);
  }
  RawConnection writer(path);
  // The transaction is deliberately left open while Db::open runs.
  writer.exec("BEGIN IMMEDIATE; UPDATE font SET starred = 1;");
  auto d = db::Db::open(path);
  ASSERT_TRUE(d.has_value()) << d.error();
  (*d)->with([](db::Connection& c) { EXPECT_EQ(c.query_i64("SELECT count(*) FROM font").value(), 1); });
  // Ends the other connection's transaction only after the open and read have been checked.
  writer.exec("COMMIT;");
}

// A directory at the database path cannot be opened, and the error is SQLite's own text.
TEST(DbOpen, UnopenableFileGivesItsText) {
  gbtest::TempDir dir;
  fs::create_directory(dir.path() / "library.db");
  auto d = db::Db::open(dir.path() / "library.db");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "unable to open database file");
}

namespace {

// Reads the whole file as bytes. A missing file gives an empty string because the failed stream
// yields an empty range. The permission tests use it to show the database was left untouched.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `fn` as a user that permission bits bind and returns the text it gives: in this process
// when it is not privileged, else in a child that takes the identity of "nobody" (the files are
// given to that user first). None when no such user can be taken.
std::optional<std::string> as_unprivileged_user(const fs::path& dir, const std::function<std::string()>& fn) {
  // A process that is not root is already bound by permission bits, so fn runs directly.
  if (::geteuid() != 0) return fn();
  constexpr uid_t kNobody = 65534;
  // The recursive iterator does not visit `dir` itself, which is why it is chowned separately
  // below. lchown changes a symlink rather than its target.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  // The pipe carries fn's text from the child back to the parent.
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // Drops supplementary groups, then the group, then the user. In any other order the later
    // calls would be refused once the process is no longer root. Exit code 3 marks that refusal,
    // which the parent turns into "no such user".
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    std::string text = fn();
    // _exit skips atexit handlers and static destructors in the forked copy of the test process. A
    // short write exits with 4, so a truncated text is never mistaken for a result.
    ssize_t written = ::write(out[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // Appends chunks until end-of-file (0) or an error (-1).
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Any abnormal or nonzero exit, whether from a refused identity change or a short write, makes
  // the result empty so the caller skips.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

// Each case starts from a valid database with empty -wal and -shm files, makes at most one of them
// (or the folder) read-only, and opens as an unprivileged user. The error names exactly that path
// with "Permission denied (os error 13)". When the open is refused, the database bytes are
// unchanged. With nothing read-only, the open succeeds with no text.
TEST(DbOpen, ReadOnlyDatabaseFilesAreNamedAndNeverOpened) {
  struct Case {
    const char* what;
    const char* read_only;  // the one made read-only and named: "" for none, "." for the folder
  } cases[] = {
      {"all writable", ""},
      {"the database", "library.db"},
      {"its -wal file", "library.db-wal"},
      {"its -shm file (left by a read-only start)", "library.db-shm"},
      {"the folder", "."},
  };
  // Each case gets its own temporary folder, so one case's modes never affect another.
  for (const auto& c : cases) {
    gbtest::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);  // reachable for the other user
    // The database lives in a subfolder so its mode can be changed on its own while the temporary
    // root stays reachable.
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    const fs::path path = dir / "library.db";
    // The returned Db is a temporary destroyed at the end of this statement, so the file is closed
    // before the modes change.
    ASSERT_TRUE(db::Db::open(path).has_value());  // closed again at once: no -wal, no -shm
    // Each std::ofstream temporary creates an empty file and closes it at once, giving the -wal
    // and -shm cases something to make read-only.
    for (const char* suffix : {"-wal", "-shm"}) std::ofstream(dir / (std::string("library.db") + suffix));
    const std::string before = bytes_of(path);
    const std::string named = c.read_only;
    // "." makes the folder 0555 (listable, not writable). Any other non-empty name makes that file
    // 0444. The empty name changes nothing.
    if (named == ".")
      ::chmod(dir.c_str(), 0555);
    else if (!named.empty())
      ::chmod((dir / named).c_str(), 0444);

    // The lambda returns an empty string on success and the error text otherwise, so one string
    // carries both outcomes out of the child.
    auto got = as_unprivileged_user(tmp.path(), [&] {
      auto opened = db::Db::open(path);
      return opened ? std::string() : opened.error();
    });
    // GTEST_SKIP inside the loop ends the whole test, not just this case.
    if (!got) GTEST_SKIP() << "no unprivileged user can be taken here (setuid refused)";
    std::string expected;
    // The folder case names the folder path itself; the others name the file inside it.
    if (!named.empty())
      expected = "can't write " + (named == "." ? dir : dir / named).string() + ": Permission denied (os error 13)";
    EXPECT_EQ(*got, expected) << c.what;
    // The byte comparison is made only for refused opens, since a successful open may legitimately
    // write to the file.
    if (!expected.empty()) {
      EXPECT_EQ(bytes_of(path), before) << c.what << ": the file is untouched";
    }
  }
}

// Opens a read-only database as an unprivileged user and expects a refusal with nothing created
// next to it. After restoring write permission, the same user opens it with no error.
TEST(DbOpen, ReadOnlyDatabaseLeavesNoFilesBehind) {
  // A read-only database is refused before SQLite opens it, so no read-only -wal or -shm is
  // made; once the database is writable again the library opens.
  gbtest::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const fs::path dir = tmp.path() / "data";
  fs::create_directory(dir);
  const fs::path path = dir / "library.db";
  ASSERT_TRUE(db::Db::open(path).has_value());
  ::chmod(path.c_str(), 0444);
  auto first = as_unprivileged_user(tmp.path(), [&] {
    auto opened = db::Db::open(path);
    return opened ? std::string() : opened.error();
  });
  if (!first) GTEST_SKIP() << "no unprivileged user can be taken here (setuid refused)";
  EXPECT_EQ(*first, "can't write " + path.string() + ": Permission denied (os error 13)");
  // Only the database itself is in the folder after the refusal: no -wal or -shm was made.
  EXPECT_EQ(gbtest::tree(dir), std::vector<std::string>{"library.db"});
  ::chmod(path.c_str(), 0644);
  auto second = as_unprivileged_user(tmp.path(), [&] {
    auto opened = db::Db::open(path);
    return opened ? std::string() : opened.error();
  });
  // No skip here: the first call already showed the identity change works in this environment.
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "");
}

namespace {

// A library of 40 faces, its log copied into the file, that both connections have read (so both
// map the file), and a count of the mappings of the file itself (its -wal and -shm files are
// other paths).
struct MappedLibrary {
  // Members are initialised in declaration order, so `tmp` must come before `db` and `file`, which
  // both use its path.
  gbtest::TempDir tmp;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(tmp.path().string());
  const std::string file = (tmp.path() / "library.db").string();

  // Inserts 40 faces, checkpoints with TRUNCATE so the log's pages land in the main file, then
  // counts through the main connection (`with`) and the reader (`with_reader`). After that, both
  // connections have read the file.
  MappedLibrary() {
    for (int i = 0; i < 40; ++i) gbtest::insert_face(*db, {.family = "Family " + std::to_string(i)});
    EXPECT_TRUE(db->with([](db::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); }));
    EXPECT_EQ(db->with(count).value_or(-1), 40);
    EXPECT_EQ(db->with_reader(count).value_or(-1), 40);
  }
  // The shared count query, used with either connection and again after every release.
  static db::Result<std::int64_t> count(db::Connection& c) { return c.query_i64("SELECT count(*) FROM font"); }
  // Counts lines of /proc/self/maps that end in this exact path. The -wal and -shm files have
  // longer names and do not match, so only mappings of the database file itself are counted.
  int maps_of_file() const {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
      if (line.ends_with(" " + file)) ++n;
    return n;
  }
};

}  // namespace

// Released while quiet: the file is unmapped from both connections, and reads and writes go on
// (the next read maps it again). A connection whose lock is held keeps its map.
TEST(DbOpen, ReleasedMemoryUnmapsTheFileAndReadsAndWritesGoOn) {
  MappedLibrary lib;
  auto& db = lib.db;
  auto maps_of_file = [&] { return lib.maps_of_file(); };
  auto count = MappedLibrary::count;
  // The baseline: the reads made in the constructor left the file mapped.
  ASSERT_GT(maps_of_file(), 0);

  (void)db->with_reader([&](db::Connection& c) {
    // The release comes from another thread, as the quiet-time worker's does.
    std::async(std::launch::async, [&] { db->release_memory(); }).get();
    EXPECT_GT(maps_of_file(), 0) << "the reader's lock was held: its map stays";
    return count(c);
  });
  // Released again with nothing running: every mapping of the file goes away.
  db->release_memory();
  EXPECT_EQ(maps_of_file(), 0);

  // The next read works and maps the file again.
  EXPECT_EQ(db->with_reader(count).value_or(-1), 40);
  EXPECT_GT(maps_of_file(), 0);
  // A write after the release is seen by both connections: 40 + 1 = 41.
  gbtest::insert_face(*db, {.family = "Family after"});
  EXPECT_EQ(db->with_reader(count).value_or(-1), 41);
  EXPECT_EQ(db->with(count).value_or(-1), 41);
}

// The release runs on a worker a few seconds after the last command, so it may come while a
// connection is in the middle of a read or of a write transaction: that connection keeps its
// map and its work goes on to the end; the other is released and sees the result.
TEST(DbOpen, ReleaseDuringAReadOrAWriteLeavesThatConnectionsWorkWhole) {
  enum class Busy { reader_reading, main_writing };
  for (Busy busy : {Busy::reader_reading, Busy::main_writing}) {
    SCOPED_TRACE(busy == Busy::reader_reading ? "reader reading" : "main connection writing");
    MappedLibrary lib;
    auto& db = lib.db;
    auto maps_of_file = [&] { return lib.maps_of_file(); };
    auto count = MappedLibrary::count;
    // Exactly two mappings, one per connection, so the checks below can tell which connection kept
    // its map.
    ASSERT_EQ(maps_of_file(), 2) << "each connection maps the file once it has read it";
    // Runs release_memory on another thread and blocks until it returns, so the release lands at
    // an exact point in the work below.
    auto release_elsewhere = [&] { std::async(std::launch::async, [&] { db->release_memory(); }).get(); };

    if (busy == Busy::reader_reading) {
      // Steps through the rows one at a time and triggers the release after 20 steps, in the
      // middle of the scan.
      auto read = db->with_reader([&](db::Connection& c) -> db::Result<std::int64_t> {
        auto st = c.prepare("SELECT family FROM font ORDER BY id");
        if (!st) return std::unexpected(st.error());
        std::int64_t rows = 0;
        // Only rows whose family starts with "Family " are counted, so reaching 40 shows every row
        // was read intact after the release.
        for (int i = 0;; ++i) {
          if (i == 20) release_elsewhere();  // halfway through the rows
          auto more = st->step();
          if (!more) return std::unexpected(more.error());
          if (!*more) return rows;
          rows += st->column_text(0).starts_with("Family ") ? 1 : 0;
        }
      });
      EXPECT_EQ(read.value_or(-1), 40);
      EXPECT_EQ(maps_of_file(), 1) << "the reader kept its map, the main connection let its go";
    } else {
      // Inside one transaction, renames the rows with id at most 20, triggers the release, deletes
      // the rows with id above 35, then commits.
      auto written = gbtest::in_queue([&] {
        return db->with([&](db::Connection& c) -> db::Result<void> {
          // An uncommitted Transaction rolls back when destroyed (see
          // TransactionRollsBackUnlessCommitted), so each early return leaves no partial change.
          auto tx = db::Transaction::begin(c);
          if (!tx) return std::unexpected(tx.error());
          if (auto r = c.execute("UPDATE font SET family = 'Renamed' WHERE id <= 20"); !r)
            return std::unexpected(r.error());
          release_elsewhere();
          if (auto r = c.execute("DELETE FROM font WHERE id > 35"); !r) return std::unexpected(r.error());
          return tx->commit();
        });
      });
      EXPECT_TRUE(written.has_value());
      EXPECT_EQ(maps_of_file(), 1) << "the main connection kept its map, the reader let its go";
    }
    // The read case changes nothing, so 40 remain. The write case removes ids above 35: with ids 1
    // to 40 that is 36 to 40, five rows, leaving 35.
    const std::int64_t left = busy == Busy::reader_reading ? 40 : 35;
    EXPECT_EQ(db->with_reader(count).value_or(-1), left);
    EXPECT_EQ(db->with(count).value_or(-1), left);
    if (busy == Busy::main_writing) {
      auto renamed = [](db::Connection& c) {
        return c.query_i64("SELECT count(*) FROM font WHERE family = 'Renamed'");
      };
      // The reader, which gave up its map, still sees the committed rename of 20 rows.
      EXPECT_EQ(db->with_reader(renamed).value_or(-1), 20);
    }
  }
}

// A Transaction dropped without commit() rolls back its insert and leaves the connection outside
// any transaction. A committed one keeps its insert, so the count goes 0 then 1.
TEST(DbLayer, TransactionRollsBackUnlessCommitted) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  gbtest::in_queue([&] {
    return d->with([](db::Connection& c) {
      {
        // The ASSERTs return from the void lambda, which ends this test's work on a failure.
        auto tx = db::Transaction::begin(c);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(c.execute("INSERT INTO tag (name, color) VALUES (?1, ?2)", "a", "red").has_value());
      }
      EXPECT_FALSE(c.in_transaction());
      EXPECT_EQ(c.query_i64("SELECT count(*) FROM tag").value(), 0);
      {
        auto tx = db::Transaction::begin(c);
        ASSERT_TRUE(c.execute("INSERT INTO tag (name, color) VALUES (?1, ?2)", "b", "red").has_value());
        ASSERT_TRUE(tx->commit().has_value());
      }
      EXPECT_EQ(c.query_i64("SELECT count(*) FROM tag").value(), 1);
    });
  });
}

// Each kind of failure has a fixed text. A statement that does not prepare gives SQLite's message;
// a query with no row gives "Query returned no rows"; a column of the wrong type names its index
// and alias; a wrong number of parameters gives the got and needed counts.
TEST(DbLayer, ErrorsAndCheckedColumns) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  gbtest::in_queue([&] {
    return d->with([](db::Connection& c) {
      auto bad = c.prepare("SELECT x FROM nowhere");
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(db::sql_error_text(bad.error()), "no such table: nowhere");
      auto none = c.query_i64("SELECT id FROM folder WHERE path = ?1", "/none");
      ASSERT_FALSE(none.has_value());
      EXPECT_EQ(db::sql_error_text(none.error()), "Query returned no rows");
      auto st = c.prepare("SELECT NULL AS a, 'x' AS b, -1 AS c");
      ASSERT_TRUE(st && st->step().value());
      EXPECT_EQ(db::sql_error_text(st->get_text(0).error()), "Invalid column type Null at index: 0, name: a");
      // Column 1 holds the text 'x', so reading it as an integer fails.
      EXPECT_FALSE(st->get_i64(1).has_value());
      // Column 2 holds -1, which get_u32 refuses.
      EXPECT_FALSE(st->get_u32(2).has_value());
      EXPECT_EQ(db::sql_error_text(db::execute_sql(c, "DELETE FROM tag", 1).error()),
                "Wrong number of parameters passed to query. Got 1, needed 0");
      // With a matching parameter the statement runs, and the result is the number of rows
      // changed: 0, since the tag table is empty here.
      EXPECT_EQ(db::execute_sql(c, "DELETE FROM tag WHERE id = ?1", 1).value(), 0);
    });
  });
}

// A row type of the kind each table's home declares: read in SELECT order.
struct TagRow {
  // `color` is optional so a NULL column reads as nullopt rather than failing.
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
};
// Each RowReader call takes the next column, so the calls must follow the SELECT's column order.
void read_row(db::RowReader& r, TagRow& row) {
  row.id = r.i64();
  row.name = r.text();
  row.color = r.text_or_null();
}

// A row read where SQLite keeps it: a text now, a text when asked, a number.
struct InPlaceRow {
  // Points into SQLite's own row buffer, so it is valid only while the statement stays on this
  // row.
  std::string_view view;
  // Holds the column so it can be read later with view(), under the same lifetime rule as `view`.
  db::TextColumn later;
  std::int64_t n = 0;
};
void read_row(db::RowReader& r, InPlaceRow& row) {
  row.view = r.text_view();
  row.later = r.text_column();
  row.n = r.i64();
}

TEST(DbLayer, QueryHelpersReadRowsAndAnswerTheFirstError) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  gbtest::in_queue([&] {
    return d->with([](db::Connection& c) {
      ASSERT_TRUE(c.execute_batch("INSERT INTO tag (id, name, color) VALUES (1, 'a', 'red'), (2, 'b', 'blue')"));
      // The 1 is bound to ?1, so both tags (ids 1 and 2) qualify.
      auto tags = db::query<TagRow>(c, "SELECT id, name, color FROM tag WHERE id >= ?1 ORDER BY id", 1);
      ASSERT_TRUE(tags.has_value());
      ASSERT_EQ(tags->size(), 2u);
      EXPECT_EQ((*tags)[1].name, "b");
      EXPECT_EQ((*tags)[1].color, "blue");
      // A std::pair reads without a read_row overload. Because the order is DESC, the first pair
      // is ("b", 2).
      auto pairs = db::query<std::pair<std::string, std::int64_t>>(c, "SELECT name, id FROM tag ORDER BY id DESC");
      ASSERT_TRUE(pairs.has_value());
      EXPECT_EQ(pairs->front(), std::make_pair(std::string("b"), std::int64_t{2}));
      EXPECT_EQ(db::query_one<TagRow>(c, "SELECT id, name, NULL FROM tag WHERE id = ?1", 1).value().color,
                std::nullopt);
      // query_first answers an empty optional when there is no row, where query_one on the same
      // SQL fails with "Query returned no rows" (first case below).
      EXPECT_FALSE(db::query_first<TagRow>(c, "SELECT id, name, color FROM tag WHERE id = 9").value().has_value());

      // Each failure is the text a command answers: no row, a column of another type (the first
      // one that fails, by its index), a statement that does not prepare, a parameter out of range.
      struct Case {
        const char* sql;
        const char* error;
      } cases[] = {
          {"SELECT id, name, color FROM tag WHERE id = 9", "Query returned no rows"},
          {"SELECT 'x' AS i, 5 AS n, 7 AS c", "Invalid column type Text at index: 0, name: i"},
          {"SELECT 1, 5 AS n, 7 AS c", "Invalid column type Integer at index: 1, name: n"},
          {"SELECT id FROM nowhere", "no such table: nowhere"},
      };
      for (const auto& k : cases) {
        // text_result turns the error into its text so it compares with the strings above.
        auto row = db::text_result(db::query_one<TagRow>(c, k.sql));
        ASSERT_FALSE(row.has_value()) << k.sql;
        EXPECT_EQ(row.error(), k.error) << k.sql;
      }
      // One value is passed to a statement with no placeholders, and the failure carries SQLite's
      // SQLITE_RANGE code.
      auto unbound = db::query<TagRow>(c, "SELECT id, name, color FROM tag", 1);
      ASSERT_FALSE(unbound.has_value());
      EXPECT_EQ(unbound.error().code, SQLITE_RANGE);

      // The in-place readers check the type as the copying ones do; their texts stay readable
      // while the statement is on the row.
      struct InPlaceCase {
        const char* sql;
        const char* error;  // nullptr: the row reads as "a", "b", 3
      } in_place[] = {
          {"SELECT 'a', 'b', 3", nullptr},
          {"SELECT 5 AS v, 'b', 3", "Invalid column type Integer at index: 0, name: v"},
          {"SELECT 'a', NULL AS later, 3", "Invalid column type Null at index: 1, name: later"},
          {"SELECT 'a', 'b', '3' AS n", "Invalid column type Text at index: 2, name: n"},
      };
      // query_first on a prepared statement leaves it on its row, so the views read below stay
      // valid while `st` lives.
      for (const auto& k : in_place) {
        auto st = c.prepare(k.sql).value();
        auto row = db::query_first<InPlaceRow>(st);
        if (k.error) {
          ASSERT_FALSE(row.has_value()) << k.sql;
          EXPECT_EQ(db::sql_error_text(row.error()), k.error) << k.sql;
          continue;
        }
        // Both layers must hold: the result succeeded and a row was found.
        ASSERT_TRUE(row.has_value() && row->has_value()) << k.sql;
        EXPECT_EQ((*row)->view, "a");
        EXPECT_EQ((*row)->later.view(), "b");
        EXPECT_EQ((*row)->n, 3);
      }

      // A prepared statement runs again with new values.
      auto st = c.prepare("SELECT name FROM tag WHERE id = ?1").value();
      EXPECT_EQ(db::query<std::string>(st, 1).value(), std::vector<std::string>{"a"});
      EXPECT_EQ(db::query<std::string>(st, 2).value(), std::vector<std::string>{"b"});
    });
  });
}

// The display name is the last path component, ignoring trailing slashes and a trailing ".". "/"
// and "//" stay as they are, and a path ending in ".." is shown whole. Example: "/a/b/." gives
// "b".
TEST(FolderRegistry, DisplayNames) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/Fonts", "Fonts"},
      {"/home/u/Fonts/", "Fonts"},
      {"/", "/"},
      {"/a/..", "/a/.."},
      {"/a/b/.", "b"},
      {"rel", "rel"},
      {"//", "//"},
      {"/a//b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::folder_display_name(c.path), c.name) << c.path;
}

// Registering the same path again returns the same id and keeps the first kind. A path that does
// not exist still registers and is flagged missing. Listing sorts by name without regard to ASCII
// case and counts each folder's faces.
TEST(FolderRegistry, RegisterIsIdempotentAndListCounts) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  fs::create_directories(dir.path() / "b-fonts");
  std::string present = (dir.path() / "b-fonts").string();

  auto first = gbtest::in_queue([&] { return d->register_folder(present, "user"); });
  ASSERT_TRUE(first.has_value()) << first.error();
  auto again = gbtest::in_queue([&] { return d->register_folder(present, "library"); });
  ASSERT_EQ(again.value(), *first);
  // A path absent from disk can still be registered; list_folders reports it as missing.
  auto gone = gbtest::in_queue([&] { return d->register_folder("/no/such/A-folder", "shared"); }).value();
  auto root = gbtest::in_queue([&] { return d->register_folder("/", "system"); }).value();

  // Three faces, but the folder's count below is 2: the spellings "Inter" and "INTER" count once,
  // and Lora once.
  insert_face(*d, present + "/x.ttf", "Inter", *first);
  insert_face(*d, present + "/y.ttf", "INTER", *first);
  insert_face(*d, present + "/z.ttf", "Lora", *first);

  // nullopt lists every kind: three folders, since registering `present` twice made no second row.
  auto all = d->list_folders(std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(all->size(), 3u);
  // By name without regard to ASCII case: "/", "A-folder", "b-fonts".
  EXPECT_EQ((*all)[0].id, root);
  EXPECT_EQ((*all)[0].name, "/");
  EXPECT_EQ((*all)[1].id, gone);
  EXPECT_TRUE((*all)[1].missing);
  EXPECT_EQ((*all)[1].count, 0u);
  EXPECT_EQ((*all)[2].kind, "user");  // the first registration's kind stays
  EXPECT_EQ((*all)[2].name, "b-fonts");
  EXPECT_EQ((*all)[2].count, 2u);
  EXPECT_FALSE((*all)[2].missing);

  // The rows without counts: those of the list of the same kind, in its order.
  for (std::string_view kind : {"user", "shared", "system", "library"}) {
    auto listed = d->list_folders(kind).value();
    auto rows = d->folder_rows(kind).value();
    ASSERT_EQ(rows.size(), listed.size()) << kind;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].id, listed[i].id);
      EXPECT_EQ(rows[i].path, listed[i].path);
      EXPECT_EQ(rows[i].kind, listed[i].kind);
      EXPECT_EQ(rows[i].name, listed[i].name);
    }
  }

  auto shared = d->list_folders("shared").value();
  ASSERT_EQ(shared.size(), 1u);
  // The JSON keys come in this fixed order: id, path, kind, name, count, missing.
  EXPECT_EQ(
      db::write_folders_json(shared),
      "[{\"id\":" + std::to_string(gone) +
          ",\"path\":\"/no/such/A-folder\",\"kind\":\"shared\",\"name\":\"A-folder\",\"count\":0,\"missing\":true}]");
}

// The look-up by path answers as active_paths() does for that path: a file counts when any of
// its faces is active, system faces never.
// The folder list is kept while the library is unchanged: after each change, here or by
// another connection, it agrees with the list a newly opened library reads.
TEST(FolderRegistry, KeptListFollowsEveryChange) {
  gbtest::TempDir dir;
  const fs::path file = dir.path() / "library.db";
  // `other` plays a second connection to the same file; `d` is the library whose kept list is
  // checked.
  auto d = db::Db::open(file).value();
  auto other = db::Db::open(file).value();
  const auto user = gbtest::in_queue([&] { return d->register_folder("/f/user", "user"); }).value();
  const auto shared = gbtest::in_queue([&] { return d->register_folder("/f/shared", "shared"); }).value();
  insert_face(*d, "/f/user/a.ttf", "Inter", user);
  // The steps are applied one after another to the same file, so each builds on the changes before
  // it.
  const struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"nothing changed", [] {}},
      {"a face added here", [&] { insert_face(*d, "/f/user/b.ttf", "Lora", user); }},
      {"a folder registered here",
       [&] { ASSERT_TRUE(gbtest::in_queue([&] { return d->register_folder("/f/more", "user"); })); }},
      {"a face added by another connection", [&] { insert_face(*other, "/f/shared/c.ttf", "Menlo", shared); }},
      {"a folder renamed by another connection",
       [&] {
         // A raw UPDATE through the other connection renames every folder without going through
         // d's registry calls.
         ASSERT_TRUE(gbtest::in_queue([&] {
           return other->with([](db::Connection& c) { return c.execute("UPDATE folder SET name = 'Zed'"); });
         }));
       }},
      {"a folder forgotten here", [&] { ASSERT_TRUE(gbtest::in_queue([&] { return d->delete_folder(user); })); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // A newly opened library reads everything from the file, so it is the reference for what `d`
    // keeps.
    auto fresh = db::Db::open(file).value();
    for (const std::optional<std::string_view> kind : {std::optional<std::string_view>(), {"user"}, {"shared"}}) {
      auto kept = d->list_folders(kind);
      auto read = fresh->list_folders(kind);
      ASSERT_TRUE(kept && read);
      // Comparing the JSON text checks ids, names, kinds, counts and missing flags all at once.
      EXPECT_EQ(db::write_folders_json(*kept), db::write_folders_json(*read)) << kind.value_or("every kind");
    }
  }
}

// A file is active when any of its faces is active, so "/l/two.ttc" is active through face 1.
// System rows never count. active_paths therefore holds 2 paths, and path_is_active agrees for
// each path, including one with no row.
TEST(FontRows, PathIsActiveAgreesWithTheActivePaths) {
  gbtest::TempDir dir;
  auto d = db::Db::open(dir.path() / "library.db").value();
  struct Row {
    const char* path;
    int face_index;
    const char* source;
    int active;
  };
  gbtest::in_queue([&] {
    return d->with([](db::Connection& c) {
      for (const Row& r :
           {Row{"/l/on.ttf", 0, "library", 1}, Row{"/l/off.ttf", 0, "library", 0}, Row{"/l/two.ttc", 0, "library", 0},
            Row{"/l/two.ttc", 1, "library", 1}, Row{"/s/sys.ttf", 0, "system", 1}})
        ASSERT_TRUE(
            c.execute("INSERT INTO font (path, face_index, source, active, hash, family, style, ps_name, added) "
                      "VALUES (?1, ?2, ?3, ?4, 'h', 'F', 'R', 'P', 1)",
                      r.path, r.face_index, r.source, r.active));
    });
  });
  const auto active = d->active_paths().value();
  for (const char* path : {"/l/on.ttf", "/l/off.ttf", "/l/two.ttc", "/s/sys.ttf", "/l/unknown.ttf"}) {
    SCOPED_TRACE(path);
    const bool listed = std::find(active.begin(), active.end(), path) != active.end();
    EXPECT_EQ(d->path_is_active(path).value(), listed);
  }
  EXPECT_EQ(active.size(), 2u);
}

// The start reads the active files twice, the second time maybe right after the first: what it
// answers the second time agrees with a newly opened library, whatever changed in between, here
// or through another connection.
TEST(FontRows, ActivePathsReadAgainFollowEveryChangeBetween) {
  // Each step starts in a fresh folder, so unlike the folder steps above the changes do not
  // accumulate.
  const struct Step {
    const char* what;
    std::function<void(db::Db& here, db::Db& other)> change;
  } steps[] = {
      {"nothing changed", [](db::Db&, db::Db&) {}},
      {"a file flagged on here", [](db::Db& d, db::Db&) { ASSERT_TRUE(d.set_active_paths({"/l/off.ttf"}, true)); }},
      {"a file flagged off here", [](db::Db& d, db::Db&) { ASSERT_TRUE(d.set_active_paths({"/l/on.ttf"}, false)); }},
      {"an active face added here",
       [](db::Db& d, db::Db&) { gbtest::insert_face(d, {.path = "/l/new.ttf", .active = true}); }},
      {"an active file's rows deleted here",
       [](db::Db& d, db::Db&) { ASSERT_TRUE(d.delete_font_paths({"/l/on.ttf"})); }},
      {"a file flagged on by another connection",
       [](db::Db&, db::Db& o) { ASSERT_TRUE(o.set_active_paths({"/l/off.ttf"}, true)); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    gbtest::TempDir dir;
    const fs::path file = dir.path() / "library.db";
    {
      // The seed data is written and the connection closed before `here` and `other` open the
      // file.
      auto d = gbtest::open_test_db(dir.path().string());
      gbtest::insert_face(*d, {.path = "/l/on.ttf", .active = true});
      gbtest::insert_face(*d, {.path = "/l/off.ttf"});
    }
    auto here = db::Db::open(file).value();
    auto other = db::Db::open(file).value();
    // This first read may leave cached results in `here`, which the steps then try to make stale.
    EXPECT_EQ(here->active_paths().value(), std::vector<std::string>{"/l/on.ttf"});
    gbtest::in_queue([&] { step.change(*here, *other); });
    for (int read = 2; read <= 3; ++read) {
      auto again = here->active_paths().value();
      auto fresh = db::Db::open(file).value()->active_paths().value();
      // Order is not part of the answer, so both lists are sorted before comparing.
      std::sort(again.begin(), again.end());
      std::sort(fresh.begin(), fresh.end());
      EXPECT_EQ(again, fresh) << "read " << read;
    }
  }
}

// A face's file is found while a long family list holds the reader, and a face added by the
// main connection is found at once: the previews of a new list never wait for the next list.
TEST(FontRows, FaceLocationAnswersWhileTheReaderIsBusy) {
  gbtest::TempDir dir;
  auto d = gbtest::open_test_db(dir.path().string());
  const std::int64_t id = gbtest::insert_face(*d, {.path = "/l/two.ttc", .face_index = 1});
  // `held` signals that the reader's callback is running; `release` lets it return.
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread list([&] {
    (void)d->with_reader([&](db::Connection&) {
      held.set_value();
      released.wait();
      return 0;
    });
  });
  held.get_future().wait();
  // The lookup runs on its own thread with a 10-second limit. If it waited for the reader, it
  // would time out here instead of hanging the test.
  auto lookup = std::async(std::launch::async, [&] { return d->face_location(id); });
  const bool answered = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The reader is released before the join and before any assertion, so the thread always
  // finishes, even when the lookup timed out.
  release.set_value();
  list.join();
  EXPECT_TRUE(answered) << "waited for the reader";
  const auto location = lookup.get();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->first, "/l/two.ttc");
  EXPECT_EQ(location->second, 1u);
  // No row has this id, so the result is empty.
  EXPECT_FALSE(d->face_location(id + 1));
}

// The stored spellings of a name in any ASCII letter case, found among neighbours that sort
// between them (other letters, longer and shorter names, bytes above ASCII); the key's own
// non-letters must match as they are.
TEST(FamilySpellings, EverySpellingInAnyAsciiCaseAndNothingElse) {
  gbtest::TempDir dir;
  auto d = gbtest::open_test_db(dir.path().string());
  for (const char* family : {"ABC",
                             "AB",
                             "ABCD",
                             "ABD",
                             "AbC",
                             "Abc",
                             "aBB",
                             "abc",
                             "abcd",
                             "abd",
                             "ab",
                             "\xC3\x84"
                             "BC",
                             "A-C",
                             "a-c",
                             "A_C",
                             "a c",
                             "",
                             "B",
                             "abC",
                             "zabc"})
    insert_face(*d, "/fonts/" + std::to_string(std::hash<std::string>{}(family)), family, 0);
  struct Case {
    std::string key;
    std::vector<std::string> spellings;
  };
  // The expected spellings are in byte order (upper-case before lower-case). Keys fold only ASCII
  // letters; the hyphen, space and underscore must match exactly. "abe" and the key starting with
  // bytes above ASCII find nothing.
  const Case cases[] = {
      {"abc", {"ABC", "AbC", "Abc", "abC", "abc"}},
      {"ab", {"AB", "ab"}},
      {"abcd", {"ABCD", "abcd"}},
      {"a-c", {"A-C", "a-c"}},
      {"a c", {"a c"}},
      {"b", {"B"}},
      {"", {""}},
      {"\xC3\xA4"
       "bc",
       {}},  // only ASCII letters fold, as in SQLite's lower()
      {"abe", {}},
  };
  std::vector<std::string> keys;
  for (const auto& c : cases) keys.push_back(c.key);
  // All keys are asked for in one call, and the answer maps each key to its list. at() requires
  // that every key be present, even those with no spellings.
  auto found = d->with([&](db::Connection& c) { return db::family_spellings(c, keys); });
  ASSERT_TRUE(found) << found.error().message;
  for (const auto& c : cases) EXPECT_EQ(found->at(c.key), c.spellings) << "key '" << c.key << "'";
}
