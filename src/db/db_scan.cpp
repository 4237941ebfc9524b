// The database side of the folder scan: stored modification times and deletion of a file's
// rows. The writer of new font rows lives with the scan (src/library/scan_rows.cpp).
#include "db/db.h"

namespace glyphbarn_lib::db {

// Maps each file of the folder to its stored mtime. DISTINCT works on the (path, mtime) pair, so
// faces of one file with different mtimes give several rows; emplace keeps the first and ignores
// the rest.
std::expected<std::map<std::string, std::int64_t>, std::string> Db::folder_file_times(std::int64_t folder_id) {
  return with([&](Connection& c) -> std::expected<std::map<std::string, std::int64_t>, std::string> {
    auto st = c.prepare("SELECT DISTINCT path, mtime FROM font WHERE folder_id = ?1");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    if (auto b = st->bind_all(folder_id); !b) return std::unexpected(sql_error_text(b.error()));
    std::map<std::string, std::int64_t> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(sql_error_text(row.error()));
      if (!*row) break;
      out.emplace(st->column_text(0), st->column_int64(1));
    }
    return out;
  });
}

// Deletes every row of each path whatever its source, including "system" ones, inside one
// transaction. An empty list just begins and commits.
std::expected<void, std::string> Db::delete_font_paths(const std::vector<std::string>& paths) {
  return with([&](Connection& c) -> std::expected<void, std::string> {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto st = c.prepare("DELETE FROM font WHERE path = ?1");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (const auto& p : paths) {
      // Needed before each rebind, since the previous run stepped the statement to its end.
      st->reset();
      if (auto b = st->bind_all(p); !b) return std::unexpected(sql_error_text(b.error()));
      if (auto n = st->run(); !n) return std::unexpected(sql_error_text(n.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(sql_error_text(done.error()));
    return {};
  });
}

}  // namespace glyphbarn_lib::db
