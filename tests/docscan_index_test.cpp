// The document check's index of the library's names, kept between checks: a write to a column
// it reads makes the next check read the face rows again, whoever wrote them; other writes keep it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db.h"
#include "docscan/document_check.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;

namespace {

db::ContentStamp stamp_of(db::Db& db) {
  auto stamp = db.with([](db::Connection& c) { return db::content_stamp(c); });
  EXPECT_TRUE(stamp.has_value());
  return stamp ? *stamp : db::ContentStamp{};
}

}  // namespace

TEST(ContentStamp, FaceNamesMoveOnlyWithTheColumnsTheIndexReads) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  gbtest::FaceRow row;
  row.ps_name = "Stamp-Regular";
  const auto id = gbtest::insert_face(*db, row);
  auto before = stamp_of(*db);
  // Reads move nothing.
  db->with([](db::Connection& c) { EXPECT_TRUE(c.query_i64("SELECT count(*) FROM font")); });
  EXPECT_EQ(stamp_of(*db), before);

  struct Case {
    const char* sql;
    bool names;  // whether the index must be read again
  };
  const Case writes[] = {
      {"UPDATE font SET starred = 1 WHERE id = ?1", false},
      {"UPDATE font SET classification = 'Serif', added = 5 WHERE id = ?1", false},
      {"UPDATE font SET active = 0 WHERE id = ?1", false},  // as it was
      {"UPDATE font SET family = family, ps_name = ps_name WHERE id = ?1", false},
      {"UPDATE font SET active = 1 WHERE id = ?1", true},
      {"UPDATE font SET family = 'Renamed' WHERE id = ?1", true},
      {"UPDATE font SET full_name = 'Renamed Bold' WHERE id = ?1", true},
      {"UPDATE font SET ps_name = 'Renamed-Bold' WHERE id = ?1", true},
      {"UPDATE font SET source = 'folder' WHERE id = ?1", true},
      {"UPDATE font SET ps_name = CAST(ps_name AS BLOB) WHERE id = ?1", true},  // same bytes, another type
      {"UPDATE font SET id = id + 100 WHERE id = ?1", true},
      {"INSERT INTO font (path, face_index, hash, family, style, ps_name, added) "
       "SELECT path || '2', 0, hash, family, style, ps_name, added FROM font WHERE id = ?1 + 100",
       true},
      {"DELETE FROM font WHERE id = ?1 + 100", true},
      {"INSERT INTO tag (name, color) VALUES ('t' || ?1, '#fff')", false},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.sql);
    gbtest::in_queue([&] { return db->with([&](db::Connection& c) { EXPECT_TRUE(c.execute(w.sql, id)); }); });
    const auto after = stamp_of(*db);
    EXPECT_NE(after.rows, before.rows);
    EXPECT_EQ(after.same_face_names(before), !w.names);
    before = after;
  }
  // Another connection's commit (another process's included) may have changed anything.
  {
    auto other = db::Connection::open(dir.path() / "library.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute("UPDATE font SET starred = 1 - starred"));
  }
  EXPECT_FALSE(stamp_of(*db).same_face_names(before));
  // Each connection has its own count.
  gbtest::TempDir second_dir;
  EXPECT_NE(stamp_of(*gbtest::open_test_db(second_dir.path().string())).connection, before.connection);
}

// The index is kept while nothing it reads is written and read again after any change of it.
TEST(ContentStamp, IndexKeptUntilAColumnItReadsChanges) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  gbtest::FaceRow row;
  row.ps_name = "Kept-Regular";
  const auto id = gbtest::insert_face(*db, row);
  const auto first = docscan::LibraryNames::current(*db);
  EXPECT_EQ(docscan::LibraryNames::current(*db), first);
  EXPECT_EQ(first->find("Kept-Regular").status, "available");
  gbtest::in_queue([&] {
    return db->with(
        [&](db::Connection& c) { EXPECT_TRUE(c.execute("UPDATE font SET starred = 1 WHERE id = ?1", id)); });
  });
  EXPECT_EQ(docscan::LibraryNames::current(*db), first);
  row.path = "/second.ttf";
  row.ps_name = "Second-Regular";
  gbtest::insert_face(*db, row);
  const auto second = docscan::LibraryNames::current(*db);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->find("Second-Regular").status, "available");
  EXPECT_EQ(first->find("Second-Regular").status, "missing");  // a check still holding it keeps its answer
}

// A check right after the user's import, activation or removal sees it.
class DocumentCheckAfterChange : public ::testing::Test {
 protected:
  DocumentCheckAfterChange() {
    EXPECT_TRUE(lib.db->register_squash());
    gbtest::write_bytes(doc, "%PDF-1.4\n<< /Type /Font /BaseFont /Inter-Regular >>\n");
  }
  // The status the check gives the document's one font.
  std::string status() {
    auto r = lib.call("scan_documents", {{"paths", {doc.string()}}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return "";
    auto reports = *util::json::parse_strict(*r);
    return reports[0]["fonts"][0]["status"].get<std::string>();
  }
  void import_inter() {
    const fs::path font = lib.root / "in" / "Inter.ttf";
    gbtest::copy_store_fixture("inter-v2.ttf", font);
    auto r = lib.call("import_paths", {{"paths", {font.string()}}});
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void set_active(bool on) {
    auto r = lib.call("set_active", {{"families", {"Inter"}}, {"on", on}});
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  gbtest::LibraryApp lib;
  fs::path doc = lib.root / "poster.pdf";
};

TEST_F(DocumentCheckAfterChange, Import) {
  EXPECT_EQ(status(), "missing");
  import_inter();
  EXPECT_NE(status(), "missing");
}

TEST_F(DocumentCheckAfterChange, Activation) {
  import_inter();
  set_active(false);
  EXPECT_EQ(status(), "available");
  set_active(true);
  EXPECT_EQ(status(), "active");
  set_active(false);
  EXPECT_EQ(status(), "available");
}

TEST_F(DocumentCheckAfterChange, Removal) {
  import_inter();
  EXPECT_NE(status(), "missing");
  auto r = lib.call("remove_families", {{"families", {"Inter"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(status(), "missing");
}

// What the page's commands do to the index: a star keeps it, an import of several files moves
// its stamp once, an activation and a removal each move it.
TEST_F(DocumentCheckAfterChange, IndexReadAgainOnlyForWhatItReads) {
  auto names = [&] { return stamp_of(*lib.db).face_names; };
  const auto start = names();
  const fs::path in = lib.root / "in";
  gbtest::copy_store_fixture("inter-v2.ttf", in / "Inter.ttf");
  gbtest::copy_store_fixture("family-ellipsis.ttf", in / "Ellipsis.ttf");
  gbtest::copy_store_fixture("collection.ttc", in / "Collection.ttc");
  auto imported = lib.call("import_paths", {{"paths", {in.string()}}});
  ASSERT_TRUE(imported.has_value()) << imported.error();
  ASSERT_EQ(lib.count("SELECT count(DISTINCT path) FROM font"), 3);
  EXPECT_EQ(names(), start + 1);

  const auto index = docscan::LibraryNames::current(*lib.db);
  auto starred = lib.call("star", {{"families", {"Inter"}}, {"on", true}});
  ASSERT_TRUE(starred.has_value()) << starred.error();
  EXPECT_EQ(docscan::LibraryNames::current(*lib.db), index);
  EXPECT_EQ(status(), "available");

  set_active(true);
  EXPECT_NE(docscan::LibraryNames::current(*lib.db), index);
  EXPECT_EQ(status(), "active");
  const auto active = docscan::LibraryNames::current(*lib.db);
  auto removed = lib.call("remove_families", {{"families", {"Inter"}}});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_NE(docscan::LibraryNames::current(*lib.db), active);
  EXPECT_EQ(status(), "missing");
}
