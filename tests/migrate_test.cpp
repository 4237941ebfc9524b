// The one-off classification migration.
#include "migrate/migrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "db/db.h"
#include "support/test_app.h"
#include "support/writer_queue.h"

namespace db = glyphbarn_lib::db;
namespace migrate = glyphbarn_lib::migrate;
using glyphbarn_lib::library::ParsedFace;

namespace {

struct Library {
  gbtest::TempDir dir;
  gbtest::TestApp app;
  // This must stay declared after dir, since it opens a database inside dir's path. manage then
  // registers it with the app that migrate_database is given.
  std::shared_ptr<db::Db> database = db::Db::open(dir.path() / "library.db").value();
  Library() { app.manage(database); }

  std::string file(const std::string& name) {
    auto p = dir.path() / name;
    // Every file holds the same text, so reader.seen shows how many files were read.
    std::ofstream(p) << "font bytes";
    return p.string();
  }
  void face(const std::string& path, int index, const char* classification) {
    gbtest::in_queue([&] {
      return database->with([&](db::Connection& c) {
        // The insert runs inside gbtest::in_queue. A failed execute fails the test through the
        // ASSERT.
        ASSERT_TRUE(
            c.execute("INSERT INTO font (path, face_index, hash, family, style, ps_name, classification, added) "
                      "VALUES (?1, ?2, 'h', 'F', 'R', 'P', ?3, 1)",
                      path, index, classification)
                .has_value());
      });
    });
  }
  std::string classification(const std::string& path, int index) {
    return database->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT classification FROM font WHERE path = ?1 AND face_index = ?2");
      EXPECT_TRUE(st->bind_all(path, index).has_value());
      // This fails the test if no row matches both path and face_index.
      EXPECT_TRUE(st->step().value());
      return st->column_text(0);
    });
  }
  std::int64_t version() {
    // The migration marks its run by setting user_version to 1.
    return database->with([](db::Connection& c) { return c.query_i64("PRAGMA user_version").value(); });
  }
  std::size_t changed_events() {
    app.drain();
    return app.events_named("fonts://changed").size();
  }
};

// Every file re-reads as: face 0 "Icon", face 1 "Serif".
struct FakeReader {
  std::vector<std::string> seen;
  migrate::FaceParser parser() {
    return [this](std::string_view bytes) -> std::expected<std::vector<ParsedFace>, std::string> {
      // The file contents are recorded and then ignored; the same two faces come back for any
      // input.
      seen.emplace_back(bytes);
      ParsedFace icon, serif;
      icon.classification = "Icon";
      serif.classification = "Serif";
      serif.face_index = 1;
      return std::vector<ParsedFace>{icon, serif};
    };
  }
};

}  // namespace

TEST(Migration, SymbolFacesThatNowReadAsIconAreCorrectedOnce) {
  Library lib;
  auto collection = lib.file("Icons.ttc");
  lib.face(collection, 0, "Symbol");
  lib.face(collection, 1, "Symbol");
  lib.face(lib.file("Text.ttf"), 0, "Serif");  // not listed: never read
  auto fifo = (lib.dir.path() / "pipe.ttf").string();
  // A named pipe with no writer would block a plain read, so the migration must recognise it as
  // not a regular file and skip it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  lib.face(fifo, 0, "Symbol");  // not a regular file: skipped without blocking
  lib.face((lib.dir.path() / "gone.ttf").string(), 0, "Symbol");

  FakeReader reader;
  migrate::migrate_database(lib.app, reader.parser());
  // Icons.ttc has two Symbol rows but was read once. Text.ttf was not read because its only face
  // is Serif, and the pipe and the missing file were not read either.
  EXPECT_EQ(reader.seen, std::vector<std::string>{"font bytes"});
  EXPECT_EQ(lib.classification(collection, 0), "Icon");
  // Only a Symbol face that now reads as Icon is changed; a Symbol face re-read as Serif keeps its
  // old class.
  EXPECT_EQ(lib.classification(collection, 1), "Symbol");  // re-read as "Serif": left alone
  EXPECT_EQ(lib.version(), 1);
  EXPECT_EQ(lib.changed_events(), 1u);

  // Version 1: no file is read, nothing is emitted, and nothing is written: another connection
  // sees no commit (every start runs this, and a commit makes other readers read again).
  lib.face(lib.file("Later.ttf"), 0, "Symbol");
  // A second connection on the same file. Its data_version changes when another connection
  // commits, so an unchanged value proves the rerun committed nothing.
  auto other = db::Db::open(lib.dir.path() / "library.db").value();
  const auto seen_version = [&] {
    return other->with([](db::Connection& c) { return c.query_i64("PRAGMA data_version").value(); });
  };
  const std::int64_t before = seen_version();
  migrate::migrate_database(lib.app, reader.parser());
  // Later.ttf is a new Symbol face, but at version 1 it is not read.
  EXPECT_EQ(reader.seen.size(), 1u);
  EXPECT_EQ(lib.changed_events(), 1u);
  EXPECT_EQ(seen_version(), before);
}

TEST(Migration, MissingFilesChangeNothingButSetTheVersion) {
  Library lib;
  lib.face((lib.dir.path() / "gone.ttf").string(), 0, "Symbol");
  FakeReader reader;
  migrate::migrate_database(lib.app, reader.parser());
  EXPECT_TRUE(reader.seen.empty());
  EXPECT_EQ(lib.classification((lib.dir.path() / "gone.ttf").string(), 0), "Symbol");
  EXPECT_EQ(lib.version(), 1);
  // No change was made, so no change event is sent, yet the version is still set.
  EXPECT_EQ(lib.changed_events(), 0u);
}

TEST(Migration, TheLibraryReaderReclassifiesAnIconFont) {
  Library lib;
  auto icon = gbtest::fixture("fonts/icon_20_of_40.ttf").string();
  auto text = gbtest::fixture("fonts/class3_serif.ttf").string();
  lib.face(icon, 0, "Symbol");
  lib.face(text, 0, "Symbol");
  // With no parser given, the library's own reader parses the real fixture fonts; only the icon
  // fixture moves to "Icon".
  migrate::migrate_database(lib.app);
  EXPECT_EQ(lib.classification(icon, 0), "Icon");
  EXPECT_EQ(lib.classification(text, 0), "Symbol");
  EXPECT_EQ(lib.changed_events(), 1u);
}
