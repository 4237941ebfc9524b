#pragma once
// The library database: one SQLite connection behind one mutex (`Db`; a second, read-only one
// serves the reads a user waits for, see `with_reader`), and a thin RAII layer
// over the SQLite C interface (`Connection`, `Statement`, `Transaction`).
//
// How modules add their own queries
// ---------------------------------
// Every statement runs while the `Db` mutex is held, and only through bound parameters. Each
// table has one home that owns its column lists and row readers: `folder` here in
// src/db/folders.cpp, `font` by file in src/db/font_rows.cpp and as face records in
// src/library/faces.cpp, the groups and smart filters in src/library/groups.cpp, `license` in
// src/library/license.cpp, `feature` in src/similar/family_vectors.cpp. A query is written
// with the helpers of db/query.h, either
//
//   * as a `Db` member declared in the block "Operations of other modules" below and defined
//     in the table's home:
//
//       std::expected<std::vector<std::string>, std::string> Db::folder_paths(std::int64_t id) {
//         return text_result(with([&](Connection& c) {
//           return query<std::string>(c, "SELECT DISTINCT path FROM font WHERE folder_id = ?1", id);
//         }));
//       }
//
//     A read of a whole table that the window needs at start (lists, restores) uses
//     `query_readable`/`each_readable_row` instead, so one damaged row is left out and logged
//     rather than failing the read.
//
//   * or as a free function taking `Db&` (or `Connection&` when the caller already holds the
//     lock) in the module's own header.
//
// `Db::with(fn)` takes the mutex, calls fn(Connection&) and releases the mutex when fn returns
// (also on an exception). Its connection writes only in the library writer's queue
// (src/db/write_check.cpp). It is not re-entrant: never call `with` (or a `Db` member) from
// inside fn. Never call the font manager, the network or `AppHandle::emit` inside fn, and never
// parse a font file there: the mutex is a leaf lock shared by every thread.
//
// Parameters are numbered ?1, ?2, ... ; `Statement::bind(i, value)` binds one, `bind_all(a, b..)`
// binds ?1.. in order. Multi-row writes use `Transaction::begin(c)` ("BEGIN DEFERRED"), then
// `commit()`; a transaction that is not committed is rolled back when it goes out of scope.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace glyphbarn_lib::db {

// A database error: SQLite's result code and the message of the failing call.
struct Error {
  int code = SQLITE_ERROR;
  std::string message;
};

// A database error as the text that commands answer ("database is locked",
// "Query returned no rows", "no such table: x", ...).
std::string sql_error_text(const Error& error);

// A row that a read of the whole library leaves out because a column holds a value of the wrong
// type (a damaged row): logged with its id, once per `table` and id while the process runs.
void note_unreadable_row(std::string_view table, std::int64_t id, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const;

  // Binding (index counted from 1). Text and blobs are copied by SQLite.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::nullptr_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  Result<void> bind_blob(int index, std::string_view bytes);
  // Binds ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result ? (void)(result = bind(++index, args)) : void()), ...);
    return result;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows; the number of rows changed by this statement.
  Result<std::int64_t> run();
  // Ready to run again with new bindings (bindings are kept until rebound or cleared).
  void reset();
  void clear_bindings();

  // Columns of the current row (index counted from 0). Unchecked readers convert as SQLite does.
  int column_count() const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool column_is_null(int index) const { return column_type(index) == SQLITE_NULL; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;  // bytes as stored; NULL gives ""
  std::string column_blob(int index) const;
  std::string column_name(int index) const;
  // Checked readers: fail with an error naming the column when the stored type does not fit
  // (NULL included), as a row that cannot be read.
  Result<std::int64_t> get_i64(int index) const;
  Result<std::uint32_t> get_u32(int index) const;
  Result<double> get_f64(int index) const;  // REAL or INTEGER
  Result<std::string> get_text(int index) const;
  Result<bool> get_bool(int index) const;  // INTEGER, non-zero = true

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Error last_error(int rc) const;
  Error column_type_error(int index) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// What a connection notes of its own writes for content_stamp (defined in db.cpp).
struct WriteMarks;
struct ContentStamp;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), marks_(std::exchange(other.marks_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens read-write, creating the file when missing.
  static Result<Connection> open(const std::filesystem::path& path);
  // Opens an existing file for reading only.
  static Result<Connection> open_read_only(const std::filesystem::path& path);

  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements without parameters (schema, pragmas, BEGIN/COMMIT).
  Result<void> execute_batch(const std::string& sql);
  // Prepares, binds ?1.. and runs one statement; the number of rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    return st->run();
  }
  // Runs a query that must yield a row and reads its first column as an integer;
  // no row gives "Query returned no rows".
  template <class... Args>
  Result<std::int64_t> query_i64(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(no_rows_error());
    return st->get_i64(0);
  }

  void set_busy_timeout(int ms);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::int64_t total_changes() const;  // rows written on this connection since it opened
  bool in_transaction() const;         // false in autocommit mode
  Error last_error() const;
  static Error no_rows_error();

  sqlite3* raw() const { return db_; }

 private:
  friend Result<ContentStamp> content_stamp(Connection& connection);
  sqlite3* db_ = nullptr;
  // Set up by the first content_stamp; its address is the write hook's argument, so it moves
  // with the connection and is dropped only after the connection is closed.
  std::shared_ptr<WriteMarks> marks_;
};

// "BEGIN DEFERRED" … "COMMIT"; rolled back when dropped uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A failing COMMIT (or a connection still inside the transaction after it) is followed by a
  // ROLLBACK and returns the COMMIT's error.
  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

// Folder kinds (the `kind` column of `folder`).
inline constexpr std::string_view kFolderLibrary = "library";  // managed folder, web downloads
inline constexpr std::string_view kFolderSystem = "system";    // system font folders
inline constexpr std::string_view kFolderUser = "user";        // browsed in place
inline constexpr std::string_view kFolderShared = "shared";    // team library
// Only these kinds can be removed; only "user" folders are listed by the folder commands.
inline constexpr std::string_view kRemovableFolderKinds[] = {kFolderUser, kFolderShared};

// One folder as the page receives it (JSON keys in this order).
struct FolderInfo {
  std::int64_t id = 0;
  std::string path;
  std::string kind;
  std::string name;
  std::uint32_t count = 0;  // distinct families (lower-cased) among the folder's faces
  bool missing = false;     // the path is not an existing directory (links followed)
};

// The display name given at registration: the last normal component, or the whole path when
// there is none ("/", a path ending in "..").
std::string folder_display_name(std::string_view path);

// The JSON array text of a folder list (compact).
std::string write_folders_json(const std::vector<FolderInfo>& folders);

// Prepares one statement, binds `value` as its only parameter ?1 and runs it; the number of
// changed rows. A statement whose parameter count is not one fails.
Result<std::int64_t> execute_sql(Connection& connection, std::string_view sql, std::int64_t value);

// The schema texts, run in this order by Db::open.
extern const char* const kSchemaBatch1;
extern const char* const kSchemaBatch2;
extern const char* const kSchemaBatch3;

// Whether this process may write the library: the database file, its "-wal" and "-shm" files
// when present, and their folder. SQLite creates the two with the database file's mode, and a
// read-only one fails every later start even after the database is writable again, so the
// files are checked before the database is opened. The error names the first that cannot be
// written: "can't write <path>: Permission denied (os error 13)".
std::expected<void, std::string> check_database_writable(const std::filesystem::path& path);

// What may have changed in the library since an earlier stamp of the same connection: answers
// kept while the part they read stays the same are still current. Read under the connection's
// mutex (inside `Db::with`), so that it and the rows read in the same hold agree.
struct ContentStamp {
  std::uint64_t connection = 0;  // which connection counts: a new one for each
  std::int64_t rows = 0;         // rows written through it, any table (sqlite3_total_changes64)
  // Moves on when, since the last stamp, a face row was inserted or deleted, or an update
  // changed a face's id, family, full name, PostScript name, source or active flag: what is
  // known of the library's fonts by name. A star, a classification or a time moves `rows` only.
  std::uint64_t face_names = 0;
  std::int64_t others = 0;  // commits of every other connection, another process's included
  bool operator==(const ContentStamp&) const = default;
  // Whether what the face rows say by name, and whether each is active, is as it was at `earlier`.
  bool same_face_names(const ContentStamp& earlier) const {
    return connection == earlier.connection && face_names == earlier.face_names && others == earlier.others;
  }
};
// The first call on a connection starts noting its writes, whichever module runs them.
Result<ContentStamp> content_stamp(Connection& connection);

// The family names as the font table stores them, by their ASCII lower case (SQLite's lower()):
// every stored spelling of each of `keys` (already lower-cased) that has a face row, in index
// order. A few seeks in the family index a key (from one possible spelling to the next), where a
// statement with lower(family) = lower(?1) reads the whole table each time; the caller then
// reads and writes by the exact names.
Result<std::map<std::string, std::vector<std::string>>> family_spellings(Connection& c,
                                                                         const std::vector<std::string>& keys);
// `family` in ASCII lower case, as SQLite's lower() gives it.
std::string ascii_lower(std::string_view family);

class Db {
 public:
  // The connection refuses, from then on, every statement that writes the library outside the
  // writer's queue (see `with`).
  explicit Db(Connection connection);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens or creates the file (busy timeout 5,000 ms), checks the layout of an earlier file
  // and makes the schema. Nothing is opened when check_database_writable fails: the error is
  // its text, else the database error's text.
  static std::expected<std::shared_ptr<Db>, std::string> open(const std::filesystem::path& path);

  // Registers the SQL function squash(text) on the connection.
  std::expected<void, std::string> register_squash();

  // For a quiet moment: both connections unmap the library file and free the cache pages no
  // statement holds. The pages stay in the system's file cache; the next read maps the file
  // again. A connection that is busy (its lock held) is left as it is.
  void release_memory();

  // Copies the pages committed to the write-ahead log into the library file and empties the
  // log, waiting up to the busy timeout for readers to leave it. After a large write (a first
  // scan of many files) the next process's open would otherwise read the whole log again, and
  // its reads of those pages would go through the log. A busy log is left as it is (an error).
  std::expected<void, std::string> checkpoint_log();

  // Runs fn(Connection&) under the mutex; returns what fn returns. Not re-entrant. A statement
  // of fn that writes the library (a row, the schema, the file's version numbers) runs only in a
  // body of the writer's queue: from any other thread its preparation throws std::logic_error
  // ("writing the library's <table> outside the library writer's queue"), before it changes
  // anything. Reads, transactions and the connection's temporary tables are open to every thread.
  template <class F>
  auto with(F&& fn) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(connection_);
  }

  // Runs fn(Connection&) on the library's second, read-only connection under a mutex of its
  // own, so the reads a user waits for (the family list, the face lookups of previews) never
  // queue behind other reads or a write holding the main mutex (the file is in WAL mode:
  // readers see the last commit). Without that connection (it could not be opened), fn runs on
  // the main one under the main mutex. Reads only; the same rules as `with` apply.
  template <class F>
  auto with_reader(F&& fn) -> std::invoke_result_t<F, Connection&> {
    if (reader_.raw() == nullptr) return with(std::forward<F>(fn));
    std::lock_guard lock(reader_mutex_);
    return std::forward<F>(fn)(reader_);
  }

  // For a quiet moment, before release_memory: the read connection copies the short columns of
  // the face rows (all a family list reads but the licence texts, which make up most of the
  // library file) into its own memory, about 10 MB at 50,000 faces, as of the last commit. Lists
  // read the copy while no commit came since (`with_list_rows`), so they need none of the file's
  // pages after the map is gone. Nothing to do when the copy is current or there is no read
  // connection; a failure leaves no copy.
  std::expected<void, std::string> refresh_list_copy();

  // Drops the copy: the lists read the face table until the next refresh.
  void forget_list_copy();

  // Runs fn(Connection&, const char* table) like `with_reader`: `table` is "temp.list_font"
  // when the copy is current, else "font".
  template <class F>
  auto with_list_rows(F&& fn) -> std::invoke_result_t<F, Connection&, const char*> {
    if (reader_.raw() == nullptr) return with([&](Connection& c) { return std::forward<F>(fn)(c, "font"); });
    std::lock_guard lock(reader_mutex_);
    return std::forward<F>(fn)(reader_, list_copy_current() ? kListCopy : "font");
  }
  static constexpr const char* kListCopy = "temp.list_font";

  // Folder registry. Idempotent by path: a known path keeps its row and returns its id.
  std::expected<std::int64_t, std::string> register_folder(std::string_view path, std::string_view kind);
  // Every folder when kind is none; ordered by display name without regard to ASCII case.
  std::expected<std::vector<FolderInfo>, std::string> list_folders(std::optional<std::string_view> kind);
  // The folder rows of one kind in the list's order, without the family counts (which go over
  // every face) and without looking at the folders on disk: `count` is 0, `missing` false.
  std::expected<std::vector<FolderInfo>, std::string> folder_rows(std::string_view kind);
  // Whether the folder row with this id is of kind "shared"; false when there is none.
  std::expected<bool, std::string> is_shared_folder(std::int64_t folder_id);

  // ---- Operations of other modules: declared here, defined in each module's own file. ----
  // The font table by file (src/db/font_rows.cpp; new rows are written by library::insert_faces).
  // Folder scan
  std::expected<std::map<std::string, std::int64_t>, std::string> folder_file_times(std::int64_t folder_id);
  std::expected<void, std::string> delete_font_paths(const std::vector<std::string>& paths);
  // Library scan
  std::expected<std::vector<std::string>, std::string> active_paths();
  // Whether some face of the file at `path` is flagged active (a look-up by path, not a pass
  // over every row).
  std::expected<bool, std::string> path_is_active(const std::string& path);
  // Activation
  std::expected<std::vector<std::pair<std::string, bool>>, std::string> family_paths(
      const std::vector<std::string>& families);
  // The same files, each family's apart (parallel to `families`), in one read of the library.
  std::expected<std::vector<std::vector<std::pair<std::string, bool>>>, std::string> each_family_paths(
      const std::vector<std::string>& families);
  std::expected<void, std::string> set_active_paths(const std::vector<std::string>& paths, bool on);
  // The file path and face index of a face id. The font scheme asks for every preview of the
  // window, so the look-up has a small read-only connection of its own and never waits for a
  // family list on the reader (without it, it goes through the reader).
  std::optional<std::pair<std::string, std::uint32_t>> face_location(std::int64_t face_id);
  // Folder commands (src/db/folders.cpp): the folder's face rows and its row.
  std::expected<void, std::string> delete_folder(std::int64_t folder_id);

 private:
  std::mutex mutex_;
  Connection connection_;
  // Every folder row with its family count as of `stamp` (under mutex_): the count goes over
  // every face, and the sidebar asks again after each change of the library.
  struct FolderRows {
    bool valid = false;
    ContentStamp stamp;
    std::vector<FolderInfo> rows;
  };
  FolderRows folder_rows_;
  // The first answer of active_paths with the stamp it was read at (under the mutex of the
  // connection it reads on: the read one when there is one), taken once.
  struct ActivePaths {
    ContentStamp stamp;
    std::vector<std::string> paths;
  };
  std::optional<ActivePaths> last_active_;
  bool active_paths_read_ = false;
  // Whether the copy of the list's columns holds the last commit; under the reader's mutex.
  bool list_copy_current();
  std::mutex reader_mutex_;
  Connection reader_;
  // The read connection's data_version the copy was made at; none without a copy.
  std::optional<std::int64_t> list_copy_version_;
  std::mutex lookup_mutex_;
  Connection lookup_;
};

}  // namespace glyphbarn_lib::db
