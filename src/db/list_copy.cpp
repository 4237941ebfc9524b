// The read connection's copy of the face rows' short columns, which the family lists read while
// no commit came since it was made (Db::refresh_list_copy, Db::with_list_rows).
#include "db/db.h"

#include <string>

#include "util/log.h"

namespace glyphbarn_lib::db {

namespace {

// The copy of the face rows' short columns: every column a family list reads but the licence's
// two, with the same types, and the indexes of the face table on those columns, so that a
// statement reads the copy's rows in the order it reads the table's.
constexpr const char* kListCopyColumns =
    "id, source, folder_id, family, full_name, ps_name, designer, foundry, format, weight, width, italic, "
    "variable, classification, scripts, active, starred, added";
constexpr const char* kMakeListCopy =
    "DROP TABLE IF EXISTS temp.list_font;"
    "CREATE TEMP TABLE list_font (id INTEGER PRIMARY KEY, source TEXT NOT NULL, folder_id INTEGER NOT NULL, "
    "family TEXT NOT NULL, full_name TEXT NOT NULL, ps_name TEXT NOT NULL, designer TEXT NOT NULL, "
    "foundry TEXT NOT NULL, format TEXT NOT NULL, weight INTEGER NOT NULL, width INTEGER NOT NULL, "
    "italic INTEGER NOT NULL, variable INTEGER NOT NULL, classification TEXT NOT NULL, scripts TEXT NOT NULL, "
    "active INTEGER NOT NULL, starred INTEGER NOT NULL, added INTEGER NOT NULL);";
constexpr const char* kListCopyIndexes =
    "CREATE INDEX temp.list_font_family ON list_font(family);"
    "CREATE INDEX temp.list_font_ps ON list_font(ps_name);"
    "CREATE INDEX temp.list_font_folder ON list_font(folder_id);";

}  // namespace

bool Db::list_copy_current() {
  if (!list_copy_version_) return false;
  auto version = reader_.query_i64("PRAGMA data_version");
  return version && *version == *list_copy_version_;
}

std::expected<void, std::string> Db::refresh_list_copy() {
  if (reader_.raw() == nullptr) return {};
  std::lock_guard lock(reader_mutex_);
  if (list_copy_current()) return {};
  list_copy_version_.reset();
  // One read transaction: the version read first is that of the rows copied.
  auto made = [&]() -> Result<std::int64_t> {
    if (auto r = reader_.execute_batch("BEGIN"); !r) return std::unexpected(r.error());
    auto version = reader_.query_i64("PRAGMA data_version");
    if (!version) return version;
    for (const std::string& sql :
         {std::string(kMakeListCopy),
          std::string("INSERT INTO temp.list_font SELECT ") + kListCopyColumns + " FROM main.font ORDER BY id;",
          std::string(kListCopyIndexes), std::string("COMMIT")})
      if (auto r = reader_.execute_batch(sql); !r) return std::unexpected(r.error());
    return version;
  }();
  if (!made) {
    (void)reader_.execute_batch("ROLLBACK; DROP TABLE IF EXISTS temp.list_font;");
    return std::unexpected(sql_error_text(made.error()));
  }
  list_copy_version_ = *made;
  return {};
}

void Db::forget_list_copy() {
  if (reader_.raw() == nullptr) return;
  std::lock_guard lock(reader_mutex_);
  list_copy_version_.reset();
  if (auto r = reader_.execute_batch("DROP TABLE IF EXISTS temp.list_font"); !r)
    log::get()->warn("the copy of the list's columns stays: {}", sql_error_text(r.error()));
}

}  // namespace glyphbarn_lib::db
