#pragma once
// What changes whenever a row of `font` may have changed: answers built from the face rows (the
// document check's index of names) stay current while it stays the same. Other tables' writes
// (groups, licences, settings, feature vectors) leave it as it is.
#include <cstdint>

#include "db/db.h"

namespace glyphbarn_lib::db {

struct FontRowsStamp {
  std::uint64_t connection = 0;  // which connection counts, a new one for each
  std::uint64_t writes = 0;      // rows of `font` it inserted, updated or deleted since
  std::int64_t others = 0;       // commits of every other connection (PRAGMA data_version)
  bool operator==(const FontRowsStamp&) const = default;
};

// The stamp of the library's writing connection, read under its mutex (inside `Db::with`), so
// that it and the rows read in the same hold agree. The first call on a connection starts
// counting its writes, whichever module runs them: scans, imports, removals, activation, team
// libraries, web installs, migrations.
Result<FontRowsStamp> font_rows_stamp(Connection& connection);

}  // namespace glyphbarn_lib::db
