#pragma once
// Queries in one call: prepare, bind ?1.., step through the rows and read each one, ending at
// the first database error.
//
// A row is read column by column in the order of its SELECT, by an overload of
// `read_row(RowReader&, Row&)` that sits beside the statement's column list (found by
// argument-dependent lookup); numbers, texts, flags and pairs or tuples of them read as they
// are:
//
//   auto paths = db::query<std::string>(c, "SELECT DISTINCT path FROM font WHERE folder_id = ?1", id);
//   auto face = db::query_one<FaceInfo>(c, sql, face_id);  // no row: "Query returned no rows"
//
// A body whose answer is the error's text wraps the result: `return db::text_result(...)`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/db.h"

namespace glyphbarn_lib::db {

// A text column read where SQLite keeps it, when asked: valid until the statement steps again.
// An empty one reads as "".
class TextColumn {
 public:
  TextColumn() = default;
  explicit TextColumn(sqlite3_value* value) : value_(value) {}
  std::string_view view() const {
    if (value_ == nullptr) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value_));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value_))) : std::string_view();
  }

 private:
  sqlite3_value* value_ = nullptr;
};

// Reads the columns of the current row in order. The checked readers fail, as a row that
// cannot be read, when the stored type does not fit; the first failure is kept and later
// reads give empty values. The `stored_` readers convert as SQLite does and never fail.
class RowReader {
 public:
  explicit RowReader(const Statement& row, int first_column = 0) : row_(row), next_(first_column) {}

  // The usual case, a column of the right type, is read in place through the column's value
  // (one call into the statement a column, where its type and its number would take two); the
  // checked reader only runs to report a wrong one.
  std::int64_t i64() {
    const int column = next_++;
    sqlite3_value* value = sqlite3_column_value(row_.raw(), column);
    if (sqlite3_value_type(value) == SQLITE_INTEGER) return sqlite3_value_int64(value);
    return take(row_.get_i64(column));
  }
  std::uint32_t u32() { return take(row_.get_u32(next_++)); }
  double f64() { return take(row_.get_f64(next_++)); }
  bool flag() { return i64() != 0; }
  std::string text() { return take(row_.get_text(next_++)); }
  // NULL gives none; any other type than text fails.
  std::optional<std::string> text_or_null() {
    if (next_is_null()) return skip(), std::nullopt;
    return text();
  }

  // A checked text where SQLite keeps it: valid until the statement steps again.
  std::string_view text_view() { return text_column().view(); }
  // A text whose type is checked now and which is read only when asked: for a row that needs
  // the text now and then.
  TextColumn text_column() {
    const int column = next_++;
    sqlite3_value* value = sqlite3_column_value(row_.raw(), column);
    if (sqlite3_value_type(value) == SQLITE_TEXT) return TextColumn(value);
    take(row_.get_text(column));
    return {};
  }

  std::int64_t stored_i64() { return row_.column_int64(next_++); }
  std::string stored_text() { return row_.column_text(next_++); }
  // The text where SQLite keeps it: valid until the statement steps again.
  std::string_view stored_text_view() { return TextColumn(sqlite3_column_value(row_.raw(), next_++)).view(); }

  bool next_is_null() const { return row_.column_is_null(next_); }
  void skip(int columns = 1) { next_ += columns; }
  int next_column() const { return next_; }
  const Statement& row() const { return row_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  template <class T>
  T take(Result<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }

  const Statement& row_;
  int next_;
  std::optional<Error> error_;
};

// A row whose columns are not read: for whether there is one.
struct AnyRow {};
inline void read_row(RowReader&, AnyRow&) {}
inline void read_row(RowReader& r, std::int64_t& value) { value = r.i64(); }
inline void read_row(RowReader& r, std::uint32_t& value) { value = r.u32(); }
inline void read_row(RowReader& r, double& value) { value = r.f64(); }
inline void read_row(RowReader& r, bool& value) { value = r.flag(); }
inline void read_row(RowReader& r, std::string& value) { value = r.text(); }
template <class A, class B>
void read_row(RowReader& r, std::pair<A, B>& value) {
  read_row(r, value.first);
  read_row(r, value.second);
}
template <class... T>
void read_row(RowReader& r, std::tuple<T...>& value) {
  std::apply([&r](auto&... column) { (read_row(r, column), ...); }, value);
}

// The current row of `st` as a Row, or the first column that could not be read.
template <class Row>
Result<Row> read_current(const Statement& st) {
  Row row{};
  RowReader r(st);
  read_row(r, row);
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

// Prepares `sql` with ?1.. bound to `args`.
template <class... Args>
Result<Statement> prepare_bound(Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
  return st;
}

// Steps `st` to its end, calling fn(row) with each row read as a Row.
template <class Row, class Fn>
Result<void> each_row(Statement& st, Fn&& fn) {
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = read_current<Row>(st);
    if (!row) return std::unexpected(row.error());
    fn(std::move(*row));
  }
}

// Steps `st` to its end like each_row, but a row that cannot be read (a value of the wrong type)
// is left out and the rest are still read: for reads of the whole library, which one damaged row
// must not empty. The statement's first column is the row's id in `table`, for the log
// (note_unreadable_row).
template <class Row, class Fn>
Result<void> each_readable_row(Statement& st, std::string_view table, Fn&& fn) {
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = read_current<Row>(st);
    if (!row) {
      note_unreadable_row(table, st.column_int64(0), row.error());
      continue;
    }
    fn(std::move(*row));
  }
}

// Every readable row of `sql` with ?1.. bound to `args`; a row that cannot be read is left out
// and logged (each_readable_row: the first column is the row's id in `table`).
template <class Row, class... Args>
Result<std::vector<Row>> query_readable(Connection& c, std::string_view table, std::string_view sql,
                                        const Args&... args) {
  auto st = prepare_bound(c, sql, args...);
  if (!st) return std::unexpected(st.error());
  std::vector<Row> out;
  if (auto done = each_readable_row<Row>(*st, table, [&out](Row&& row) { out.push_back(std::move(row)); }); !done)
    return std::unexpected(done.error());
  return out;
}

// A prepared statement run again: reset, ?1.. bound to `args`, every row read.
template <class Row, class... Args>
Result<std::vector<Row>> query(Statement& st, const Args&... args) {
  st.reset();
  if (auto b = st.bind_all(args...); !b) return std::unexpected(b.error());
  std::vector<Row> out;
  if (auto done = each_row<Row>(st, [&out](Row&& row) { out.push_back(std::move(row)); }); !done)
    return std::unexpected(done.error());
  return out;
}

template <class Row, class... Args>
Result<std::vector<Row>> query(Connection& c, std::string_view sql, const Args&... args) {
  auto st = prepare_bound(c, sql, args...);
  if (!st) return std::unexpected(st.error());
  std::vector<Row> out;
  if (auto done = each_row<Row>(*st, [&out](Row&& row) { out.push_back(std::move(row)); }); !done)
    return std::unexpected(done.error());
  return out;
}

// The first row, or none when there is no row.
template <class Row, class... Args>
Result<std::optional<Row>> query_first(Statement& st, const Args&... args) {
  st.reset();
  if (auto b = st.bind_all(args...); !b) return std::unexpected(b.error());
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<Row>();
  auto row = read_current<Row>(st);
  if (!row) return std::unexpected(row.error());
  return std::optional<Row>(std::move(*row));
}

template <class Row, class... Args>
Result<std::optional<Row>> query_first(Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  return query_first<Row>(*st, args...);
}

// The first row; no row fails with "Query returned no rows".
template <class Row, class... Args>
Result<Row> query_one(Connection& c, std::string_view sql, const Args&... args) {
  auto row = query_first<Row>(c, sql, args...);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Connection::no_rows_error());
  return std::move(**row);
}

// A prepared statement run again to its end: the number of rows changed.
template <class... Args>
Result<std::int64_t> run(Statement& st, const Args&... args) {
  st.reset();
  if (auto b = st.bind_all(args...); !b) return std::unexpected(b.error());
  return st.run();
}

// A database result as a command's: its error becomes the text that commands answer.
template <class T>
std::expected<T, std::string> text_result(Result<T> result) {
  if (!result) return std::unexpected(sql_error_text(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace glyphbarn_lib::db
