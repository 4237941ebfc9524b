// The document check's index of the library's names, kept between checks: every write to the
// face rows makes the next check read them again, whoever wrote them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db.h"
#include "db/font_rows_stamp.h"
#include "docscan/document_check.h"
#include "support/files.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace glyphbarn_lib;

namespace {

db::FontRowsStamp stamp_of(db::Db& db) {
  auto stamp = db.with([](db::Connection& c) { return db::font_rows_stamp(c); });
  EXPECT_TRUE(stamp.has_value());
  return stamp ? *stamp : db::FontRowsStamp{};
}

}  // namespace

TEST(FontRowsStamp, ChangesWithEveryWriteToFaceRowsOnly) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  gbtest::FaceRow row;
  row.ps_name = "Stamp-Regular";
  const auto id = gbtest::insert_face(*db, row);
  auto before = stamp_of(*db);
  // Other tables' writes and reads leave it.
  ASSERT_TRUE(db->register_folder("/elsewhere", db::kFolderUser));
  db->with([](db::Connection& c) { EXPECT_TRUE(c.query_i64("SELECT count(*) FROM font")); });
  EXPECT_EQ(stamp_of(*db), before);

  const char* writes[] = {"UPDATE font SET active = 1 WHERE id = ?1",
                          "UPDATE font SET family = 'Renamed' WHERE id = ?1",
                          "INSERT INTO font (path, face_index, hash, family, style, ps_name, added) "
                          "SELECT path || '2', 0, hash, family, style, ps_name, added FROM font WHERE id = ?1",
                          "DELETE FROM font WHERE id = ?1"};
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    db->with([&](db::Connection& c) { EXPECT_TRUE(c.execute(sql, id)); });
    const auto after = stamp_of(*db);
    EXPECT_NE(after, before);
    before = after;
  }
  // Another connection's commit (another process's included).
  {
    auto other = db::Connection::open(dir.path() / "library.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        other->execute("INSERT INTO font (path, face_index, hash, source, family, style, full_name, ps_name, added) "
                       "VALUES ('/other.ttf', 0, 'h', 'library', 'Other', 'Regular', 'Other', 'Other', 0)"));
  }
  EXPECT_NE(stamp_of(*db), before);
  // Each connection has its own count.
  gbtest::TempDir second_dir;
  EXPECT_NE(stamp_of(*gbtest::open_test_db(second_dir.path().string())).connection, before.connection);
}

// The index is kept while nothing is written and read again after any change.
TEST(FontRowsStamp, IndexKeptUntilAFaceRowChanges) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  gbtest::FaceRow row;
  row.ps_name = "Kept-Regular";
  gbtest::insert_face(*db, row);
  const auto first = docscan::LibraryNames::current(*db);
  EXPECT_EQ(docscan::LibraryNames::current(*db), first);
  EXPECT_EQ(first->find("Kept-Regular").status, "available");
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
