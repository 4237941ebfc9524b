// The library's write connection writes only in the library writer's queue: SQLite asks our
// authorizer about every action of a statement it prepares.
#include "db/write_check.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/queue_check.h"

namespace glyphbarn_lib::db {

namespace {

// What the write connection's authorizer refused last on this thread ("writing the library's
// font"), for the error its caller throws; empty when it refused nothing.
thread_local std::string refused_write;

bool is_temp(const char* database) { return database != nullptr && std::strcmp(database, "temp") == 0; }

// SQLite's authorizer on the library's write connection, asked for each action of a statement
// while it is prepared (and prepared again after a schema change): an action that changes the
// library file (a row, the schema, the header's version numbers) is refused unless the calling
// thread runs a body of the writer's queue. The connection's temporary tables are its own and
// stay open to every thread; reads and transactions are never refused.
int authorize(void*, int action, const char* first, const char* second, const char* database, const char*) {
  std::string_view what;
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (is_temp(database)) return SQLITE_OK;
      what = first != nullptr ? first : "";
      // The schema's own table is written by a change of the schema, which is asked for by its
      // own action below; SQLite also asks this while it merely declares the columns of a
      // table-valued function (pragma_table_info), which writes nothing.
      if (what == "sqlite_master" || what == "sqlite_schema") return SQLITE_OK;
      break;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
      // ALTER TABLE names its database first.
      if (is_temp(database) || (action == SQLITE_ALTER_TABLE && is_temp(first))) return SQLITE_OK;
      what = "schema";
      break;
    case SQLITE_PRAGMA:
      // A pragma with a value that the file keeps; the others tune this connection only.
      if (second == nullptr || first == nullptr || is_temp(database)) return SQLITE_OK;
      what = first;
      if (what != "user_version" && what != "application_id" && what != "schema_version" && what != "writable_schema")
        return SQLITE_OK;
      break;
    default:
      return SQLITE_OK;
  }
  if (in_writer_queue()) return SQLITE_OK;
  // The first refusal names the statement's write (a trigger's own writes come after it).
  if (refused_write.empty()) refused_write = "writing the library's " + std::string(what);
  return SQLITE_DENY;
}

}  // namespace

void refuse_writes_outside_queue(Connection& connection) {
  if (connection.raw() != nullptr) sqlite3_set_authorizer(connection.raw(), authorize, nullptr);
}

void clear_refused_write() { refused_write.clear(); }

void throw_if_refused(int rc) {
  if ((rc & 0xff) != SQLITE_AUTH || refused_write.empty()) return;
  std::string what = std::exchange(refused_write, {});
  throw std::logic_error(what + " outside the library writer's queue");
}

}  // namespace glyphbarn_lib::db
