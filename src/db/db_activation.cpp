// The database side of activation: the files of families with their active flag, and the
// flags of files written in one transaction. Faces of source "system" are never touched.
#include "db/db.h"

namespace glyphbarn_lib::db {

// For each family in turn, finds its files by comparing names through SQLite's lower(), so
// differently cased spellings match. Grouping by path lists a file once per family. A file named
// under two requested families appears twice. An empty list gives an empty result.
std::expected<std::vector<std::pair<std::string, bool>>, std::string> Db::family_paths(
    const std::vector<std::string>& families) {
  return with([&](Connection& c) -> std::expected<std::vector<std::pair<std::string, bool>>, std::string> {
    auto st = c.prepare(
        "SELECT path, MAX(active) FROM font WHERE lower(family) = lower(?1) AND source != 'system' GROUP BY path");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& family : families) {
      // Resetting lets the one prepared statement be bound again for the next family; without it
      // the next bind would act on a statement already stepped to its end.
      st->reset();
      if (auto b = st->bind_all(family); !b) return std::unexpected(sql_error_text(b.error()));
      while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(sql_error_text(row.error()));
        if (!*row) break;
        // MAX(active) is nonzero when any face of the file is flagged, so a file with faces 0 and
        // 1 reads as active.
        out.emplace_back(st->column_text(0), st->column_int64(1) != 0);
      }
    }
    return out;
  });
}

// All updates run in one transaction, and any error returns before the commit. A path with no
// rows, or only "system" rows, updates nothing and does not fail.
std::expected<void, std::string> Db::set_active_paths(const std::vector<std::string>& paths, bool on) {
  return with([&](Connection& c) -> std::expected<void, std::string> {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    auto st = c.prepare("UPDATE font SET active = ?1 WHERE path = ?2 AND source != 'system'");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (const auto& p : paths) {
      st->reset();
      if (auto b = st->bind_all(static_cast<std::int64_t>(on ? 1 : 0), p); !b)
        return std::unexpected(sql_error_text(b.error()));
      if (auto n = st->run(); !n) return std::unexpected(sql_error_text(n.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(sql_error_text(done.error()));
    return {};
  });
}

}  // namespace glyphbarn_lib::db
