#include "db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/write_check.h"
#include "util/files.h"
#include "util/log.h"

// The pre-update hook is in every SQLite this builds against (Debian's included); its header
// declares it only for builds that ask.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
extern "C" {
void* sqlite3_preupdate_hook(sqlite3* db,
                             void (*xPreUpdate)(void* pCtx, sqlite3* db, int op, char const* zDb, char const* zName,
                                                sqlite3_int64 iKey1, sqlite3_int64 iKey2),
                             void*);
int sqlite3_preupdate_old(sqlite3*, int, sqlite3_value**);
int sqlite3_preupdate_new(sqlite3*, int, sqlite3_value**);
}
#endif

namespace glyphbarn_lib::db {

std::string sql_error_text(const Error& error) {
  if (!error.message.empty()) return error.message;
  return sqlite3_errstr(error.code);
}

void note_unreadable_row(std::string_view table, std::int64_t id, const Error& error) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::int64_t>> noted;
  {
    std::lock_guard lock(mutex);
    if (!noted.emplace(std::string(table), id).second) return;
  }
  log::get()->error("row {} of {} can't be read and is left out of the library's lists: {}", id, table,
                    sql_error_text(error));
}

// ---------------------------------------------------------------- Statement

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Error Statement::last_error(int rc) const {
  // The connection's message belongs to the most recent failing call on it, which is ours:
  // every call runs under the Db mutex.
  Error e{rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
  if (e.message.empty() || e.message == "not an error") e.message = sqlite3_errstr(rc);
  return e;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.data() ? bytes.data() : "", bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_if_refused(rc);
  Error e = last_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(e);
}

Result<std::int64_t> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  std::int64_t n = sqlite3_changes64(db_);
  sqlite3_reset(stmt_);
  return n;
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string Statement::column_blob(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string Statement::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

Error Statement::column_type_error(int index) const {
  return Error{SQLITE_MISMATCH, "Invalid column type " + std::string(type_name(column_type(index))) +
                                    " at index: " + std::to_string(index) + ", name: " + column_name(index)};
}

Result<std::int64_t> Statement::get_i64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(column_type_error(index));
  return column_int64(index);
}

Result<std::uint32_t> Statement::get_u32(int index) const {
  auto v = get_i64(index);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(
        Error{SQLITE_RANGE, "Integer " + std::to_string(*v) + " out of range at index " + std::to_string(index)});
  return static_cast<std::uint32_t>(*v);
}

Result<double> Statement::get_f64(int index) const {
  int t = column_type(index);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(column_type_error(index));
  return column_double(index);
}

Result<std::string> Statement::get_text(int index) const {
  if (column_type(index) != SQLITE_TEXT) return std::unexpected(column_type_error(index));
  return column_text(index);
}

Result<bool> Statement::get_bool(int index) const {
  auto v = get_i64(index);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

// ---------------------------------------------------------------- Connection

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    marks_ = std::exchange(other.marks_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    if (raw) sqlite3_close_v2(raw);
    return std::unexpected(e);
  }
  return Connection(raw);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    Error e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    if (raw) sqlite3_close_v2(raw);
    return std::unexpected(e);
  }
  return Connection(raw);
}

Error Connection::last_error() const {
  int code = sqlite3_extended_errcode(db_);
  return Error{code, sqlite3_errmsg(db_)};
}

Error Connection::no_rows_error() { return Error{SQLITE_DONE, "Query returned no rows"}; }

Result<Statement> Connection::prepare(std::string_view sql) {
  clear_refused_write();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    throw_if_refused(rc);
    Error e = last_error();
    e.code = rc;
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(e);
  }
  if (!stmt) return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  return Statement(stmt, db_);
}

Result<void> Connection::execute_batch(const std::string& sql) {
  clear_refused_write();
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error e{rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    throw_if_refused(rc);
    return std::unexpected(e);
  }
  return {};
}

void Connection::set_busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<std::int64_t> execute_sql(Connection& connection, std::string_view sql, std::int64_t value) {
  auto st = connection.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int needed = st->parameter_count();
  if (needed != 1)
    return std::unexpected(
        Error{SQLITE_RANGE, "Wrong number of parameters passed to query. Got 1, needed " + std::to_string(needed)});
  if (auto b = st->bind(1, value); !b) return std::unexpected(b.error());
  return st->run();
}

// ---------------------------------------------------------------- Transaction

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto r = connection.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(&connection);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!connection_) return {};
  Connection* c = std::exchange(connection_, nullptr);
  auto r = c->execute_batch("COMMIT");
  if (!r || c->in_transaction()) {
    (void)c->execute_batch("ROLLBACK");
    if (!r) return r;
    return std::unexpected(Error{SQLITE_ERROR, "transaction still open after COMMIT"});
  }
  return {};
}

void Transaction::rollback() {
  if (!connection_) return;
  Connection* c = std::exchange(connection_, nullptr);
  if (c->in_transaction()) (void)c->execute_batch("ROLLBACK");
}

// ---------------------------------------------------------------- schema

// Set outside any transaction (neither takes effect inside one).
const char* const kConnectionPragmas = R"sql(PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
)sql";

const char* const kSchemaBatch1 = R"sql(CREATE TABLE IF NOT EXISTS folder (
  id    INTEGER PRIMARY KEY,
  path  TEXT NOT NULL UNIQUE,
  kind  TEXT NOT NULL,            -- library | system | user
  name  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS font (
  id             INTEGER PRIMARY KEY,
  path           TEXT NOT NULL,
  face_index     INTEGER NOT NULL DEFAULT 0,
  hash           TEXT NOT NULL,
  source         TEXT NOT NULL DEFAULT 'library', -- library | google | system | folder
  folder_id      INTEGER NOT NULL DEFAULT 0,
  mtime          INTEGER NOT NULL DEFAULT 0,
  family         TEXT NOT NULL,
  style          TEXT NOT NULL,
  full_name      TEXT NOT NULL DEFAULT '',
  ps_name        TEXT NOT NULL,
  version        TEXT NOT NULL DEFAULT '',
  designer       TEXT NOT NULL DEFAULT '',
  foundry        TEXT NOT NULL DEFAULT '',
  license        TEXT NOT NULL DEFAULT '',
  license_url    TEXT NOT NULL DEFAULT '',
  copyright      TEXT NOT NULL DEFAULT '',
  description    TEXT NOT NULL DEFAULT '',
  format         TEXT NOT NULL DEFAULT '',
  weight         INTEGER NOT NULL DEFAULT 400,
  width          INTEGER NOT NULL DEFAULT 100,
  italic         INTEGER NOT NULL DEFAULT 0,
  variable       INTEGER NOT NULL DEFAULT 0,
  color          INTEGER NOT NULL DEFAULT 0,
  glyphs         INTEGER NOT NULL DEFAULT 0,
  codepoints     INTEGER NOT NULL DEFAULT 0,
  classification TEXT NOT NULL DEFAULT '',
  scripts        TEXT NOT NULL DEFAULT '[]',
  axes           TEXT NOT NULL DEFAULT '[]',
  features       TEXT NOT NULL DEFAULT '[]',
  x_height       REAL NOT NULL DEFAULT 0,
  active         INTEGER NOT NULL DEFAULT 0,
  starred        INTEGER NOT NULL DEFAULT 0,
  added          INTEGER NOT NULL,
  UNIQUE (path, face_index)
);
CREATE INDEX IF NOT EXISTS font_family ON font(family);
CREATE INDEX IF NOT EXISTS font_ps ON font(ps_name);
CREATE INDEX IF NOT EXISTS font_hash ON font(hash);
CREATE INDEX IF NOT EXISTS font_folder ON font(folder_id);

CREATE TABLE IF NOT EXISTS collection (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS collection_family (
  collection_id INTEGER NOT NULL REFERENCES collection(id) ON DELETE CASCADE,
  family        TEXT NOT NULL,
  PRIMARY KEY (collection_id, family)
);
CREATE TABLE IF NOT EXISTS tag (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tag_family (
  tag_id  INTEGER NOT NULL REFERENCES tag(id) ON DELETE CASCADE,
  family  TEXT NOT NULL,
  PRIMARY KEY (tag_id, family)
);
CREATE TABLE IF NOT EXISTS smart_filter (id INTEGER PRIMARY KEY, name TEXT NOT NULL, rules TEXT NOT NULL);
)sql";

const char* const kSchemaBatch2 = R"sql(CREATE TABLE IF NOT EXISTS license (
  family    TEXT PRIMARY KEY,            -- lower-cased family name
  kind      TEXT NOT NULL DEFAULT '',    -- Desktop, Webfont, App, Enterprise, Custom
  desktop   INTEGER NOT NULL DEFAULT 1,
  web       INTEGER NOT NULL DEFAULT 0,
  app       INTEGER NOT NULL DEFAULT 0,
  seats     INTEGER NOT NULL DEFAULT 0,  -- 0 = not limited / unknown
  vendor    TEXT NOT NULL DEFAULT '',
  url       TEXT NOT NULL DEFAULT '',
  invoice   TEXT NOT NULL DEFAULT '',
  purchased TEXT NOT NULL DEFAULT '',
  expires   TEXT NOT NULL DEFAULT '',
  notes     TEXT NOT NULL DEFAULT ''
);
-- Stored files whose rows a removal deleted, until the files are deleted too: a start deletes
-- those of a removal stopped in between before its scan could list them again.
CREATE TABLE IF NOT EXISTS removed_file (path TEXT PRIMARY KEY) WITHOUT ROWID;
)sql";

// Face ids are reused (the largest id + 1 after the highest rows were deleted): a stored
// feature vector goes with its face, so a new face never inherits a deleted face's vector.
// Plain SQL, so any SQLite client can still write the file.
const char* const kSchemaBatch3 =
    R"sql(CREATE TABLE IF NOT EXISTS feature (font_id INTEGER PRIMARY KEY, vec TEXT NOT NULL);
CREATE TRIGGER IF NOT EXISTS feature_follows_font AFTER DELETE ON font BEGIN
  DELETE FROM feature WHERE font_id = OLD.id;
END;
)sql";

// ---------------------------------------------------------------- Db::open

namespace {

// The memory map and page cache of both connections (see Db::open).
constexpr const char* kMapAndCache = "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768;";

// The `font` table must be rebuilt when it is missing or predates the `source` column. Only
// these two layouts drop it: a probe that fails for another reason (a lock held by another
// connection, an I/O error) fails the open and leaves every row alone.
Result<void> drop_outdated_font_table(Connection& c) {
  auto has_table = c.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'font'");
  if (!has_table) return std::unexpected(has_table.error());
  if (*has_table == 0) return {};
  auto has_source = c.query_i64("SELECT count(*) FROM pragma_table_info('font') WHERE name = 'source'");
  if (!has_source) return std::unexpected(has_source.error());
  if (*has_source > 0) return {};
  return c.execute_batch("DROP TABLE IF EXISTS font");
}

// Removes the feature vectors whose face is gone: rows of faces deleted before the trigger
// existed, or by a client that dropped it. Looked for first, so an open next to another
// connection's write transaction does not wait for it; a sweep that fails is only logged (the
// trigger still keeps new deletions clean, and the next open tries again).
void sweep_orphan_vectors(Connection& c) {
  auto orphans = c.query_i64("SELECT EXISTS (SELECT 1 FROM feature WHERE font_id NOT IN (SELECT id FROM font))");
  if (orphans && *orphans == 0) return;
  Result<void> swept = orphans ? c.execute_batch("DELETE FROM feature WHERE font_id NOT IN (SELECT id FROM font);")
                               : std::unexpected(orphans.error());
  if (!swept) log::get()->warn("can't remove stale feature vectors: {}", sql_error_text(swept.error()));
}

}  // namespace

std::expected<void, std::string> check_database_writable(const std::filesystem::path& path) {
  // Asked of the kernel for this process's effective identity, so access lists, read-only
  // mounts and privileges count as they will for SQLite.
  auto refused = [](const std::filesystem::path& p, int mode) -> std::optional<std::string> {
    if (::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) == 0 || errno == ENOENT) return std::nullopt;
    return "can't write " + util::path_text(p) + ": " + util::os_error_text(errno);
  };
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (auto e = refused(folder, W_OK | X_OK)) return std::unexpected(*e);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    if (auto e = refused(file, W_OK)) return std::unexpected(*e);
  }
  return {};
}

Db::Db(Connection connection) : connection_(std::move(connection)) { refuse_writes_outside_queue(connection_); }

std::expected<std::shared_ptr<Db>, std::string> Db::open(const std::filesystem::path& path) {
  if (auto writable = check_database_writable(path); !writable) return std::unexpected(writable.error());
  // A new library holds licence records: only its user may read it. SQLite gives its -wal and
  // -shm files the mode of the database file, so it is made before SQLite first opens it; an
  // existing file keeps its mode.
  if (util::UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      made.get() < 0) {
    const int error = errno;
    if (error != EEXIST)
      return std::unexpected("can't create " + util::path_text(path) + ": " + util::os_error_text(error));
  }
  auto c = Connection::open(path);
  if (!c) return std::unexpected(sql_error_text(c.error()));
  c->set_busy_timeout(5000);
  // In WAL mode NORMAL never corrupts the file; a power cut may lose the last commits, which the
  // next scan restores. It spares one disk flush per file of a scan or an import, and set first,
  // the flushes of creating the schema.
  if (auto r = c->execute_batch("PRAGMA synchronous = NORMAL;"); !r) return std::unexpected(sql_error_text(r.error()));
  if (auto r = c->execute_batch(kConnectionPragmas); !r) return std::unexpected(sql_error_text(r.error()));
  if (auto r = drop_outdated_font_table(*c); !r) return std::unexpected(sql_error_text(r.error()));
  // A new file gets its whole schema in one commit, under the write lock from the start (another
  // process creating it at the same time waits, then finds every table there). An existing
  // library is only checked, statement by statement, and never waits for another writer when
  // nothing is missing.
  auto objects = c->query_i64("SELECT count(*) FROM sqlite_master");
  if (!objects) return std::unexpected(sql_error_text(objects.error()));
  const bool fresh = *objects == 0;
  if (fresh) {
    if (auto r = c->execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(sql_error_text(r.error()));
  }
  for (const char* batch : {kSchemaBatch1, kSchemaBatch2, kSchemaBatch3}) {
    if (auto r = c->execute_batch(batch); !r) {
      if (fresh) (void)c->execute_batch("ROLLBACK");
      return std::unexpected(sql_error_text(r.error()));
    }
  }
  if (fresh) {
    if (auto r = c->execute_batch("COMMIT"); !r) {
      (void)c->execute_batch("ROLLBACK");
      return std::unexpected(sql_error_text(r.error()));
    }
  }
  sweep_orphan_vectors(*c);
  // A family list reads every face row of the library: 50,000 faces with their licence texts
  // are about 110 MB of pages. Mapped pages are read in place instead of copied through pread
  // (a list in half the time), and a 32 MiB cache keeps the pages of the index and the latest
  // lists. Neither changes the file; both go once the commands are quiet (release_memory).
  if (auto r = c->execute_batch(kMapAndCache); !r) return std::unexpected(sql_error_text(r.error()));
  auto db = std::make_shared<Db>(std::move(*c));
  // The reader is a convenience: without it every read goes through the main connection.
  auto reader = Connection::open_read_only(path);
  if (reader) {
    reader->set_busy_timeout(5000);
    // The family list is read here too: the same memory map and cache as the main connection.
    // Its temporary tables (the copy of the list's columns) stay in memory, never in a file.
    if (auto r = reader->execute_batch(std::string(kMapAndCache) + " PRAGMA temp_store = MEMORY;"); !r)
      reader = std::unexpected(r.error());
  }
  if (reader) {
    db->reader_ = std::move(*reader);
  } else {
    log::get()->warn("library reads share one connection: {}", sql_error_text(reader.error()));
  }
  // Face look-ups read a row by its id: neither the map nor the large cache.
  if (auto lookup = Connection::open_read_only(path)) {
    lookup->set_busy_timeout(5000);
    db->lookup_ = std::move(*lookup);
  }
  return db;
}

// ---------------------------------------------------------------- content stamp

struct WriteMarks {
  std::uint64_t connection = 0;
  std::uint64_t face_names = 0;
  bool face_names_changed = false;  // since the last stamp
  // The columns of `font` whose change moves `face_names`; empty (a layout without one of them):
  // every update does.
  std::vector<int> name_columns;
};

namespace {

std::atomic<std::uint64_t> next_connection{1};

bool same_value(sqlite3_value* a, sqlite3_value* b) {
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
      return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {  // text and blobs, byte for byte
      const void* pa = sqlite3_value_blob(a);
      const void* pb = sqlite3_value_blob(b);
      const int na = sqlite3_value_bytes(a);
      return na == sqlite3_value_bytes(b) && (na == 0 || std::memcmp(pa, pb, static_cast<std::size_t>(na)) == 0);
    }
  }
}

// SQLite's pre-update hook: called for every row a statement of the connection is about to
// write, on the writing thread, under the connection's mutex.
void note_write(void* arg, sqlite3* db, int op, const char*, const char* table, sqlite3_int64 old_key,
                sqlite3_int64 new_key) {
  auto* marks = static_cast<WriteMarks*>(arg);
  if (marks->face_names_changed || std::strcmp(table, "font") != 0) return;
  if (op != SQLITE_UPDATE || old_key != new_key || marks->name_columns.empty()) {
    marks->face_names_changed = true;
    return;
  }
  for (int column : marks->name_columns) {
    sqlite3_value* before = nullptr;
    sqlite3_value* after = nullptr;
    if (sqlite3_preupdate_old(db, column, &before) != SQLITE_OK ||
        sqlite3_preupdate_new(db, column, &after) != SQLITE_OK || !same_value(before, after)) {
      marks->face_names_changed = true;
      return;
    }
  }
}

}  // namespace

Result<ContentStamp> content_stamp(Connection& connection) {
  if (!connection.marks_) {
    auto marks = std::make_shared<WriteMarks>();
    marks->connection = next_connection.fetch_add(1);
    auto st = connection.prepare(
        "SELECT cid FROM pragma_table_info('font') "
        "WHERE name IN ('family', 'full_name', 'ps_name', 'source', 'active')");
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      marks->name_columns.push_back(static_cast<int>(st->column_int64(0)));
    }
    if (marks->name_columns.size() != 5) marks->name_columns.clear();
    sqlite3_preupdate_hook(connection.raw(), note_write, marks.get());
    connection.marks_ = std::move(marks);
  }
  auto version = connection.query_i64("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  WriteMarks& marks = *connection.marks_;
  if (marks.face_names_changed) {
    ++marks.face_names;
    marks.face_names_changed = false;
  }
  return ContentStamp{.connection = marks.connection,
                      .rows = static_cast<std::int64_t>(sqlite3_total_changes64(connection.raw())),
                      .face_names = marks.face_names,
                      .others = *version};
}

std::expected<void, std::string> Db::checkpoint_log() {
  // One row: whether the checkpoint was kept from finishing, then the log's and the copied
  // page counts.
  auto busy = with([](Connection& c) { return c.query_i64("PRAGMA wal_checkpoint(TRUNCATE)"); });
  if (!busy) return std::unexpected(sql_error_text(busy.error()));
  if (*busy != 0) return std::unexpected(std::string("the log is still in use"));
  return {};
}

void Db::release_memory() {
  // Mapping off unmaps the file at once when no statement holds a mapped page; mapping on again
  // takes effect at the next read, which maps the file anew.
  const std::string release = std::string("PRAGMA mmap_size = 0; PRAGMA shrink_memory; ") + kMapAndCache;
  auto run = [&](std::mutex& mutex, Connection& connection, const char* which, const std::string& sql) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || connection.raw() == nullptr) return;
    if (auto r = connection.execute_batch(sql); !r)
      log::get()->warn("the {} connection kept its memory: {}", which, sql_error_text(r.error()));
  };
  run(mutex_, connection_, "main", release);
  run(reader_mutex_, reader_, "read", release);
  run(lookup_mutex_, lookup_, "look-up", "PRAGMA shrink_memory");
}

}  // namespace glyphbarn_lib::db
