// Queries of the library scan.
#include "db/db.h"

namespace glyphbarn_lib::db {

// DISTINCT gives a collection file one entry even when several of its faces are active. With no
// active files the result is an empty vector.
std::expected<std::vector<std::string>, std::string> Db::active_paths() {
  return with([](Connection& c) -> std::expected<std::vector<std::string>, std::string> {
    auto st = c.prepare("SELECT DISTINCT path FROM font WHERE active = 1 AND source != 'system'");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(sql_error_text(row.error()));
      if (!*row) break;
      // A checked read: a path stored as a non-text value fails the whole call instead of being
      // skipped.
      auto path = st->get_text(0);
      if (!path) return std::unexpected(sql_error_text(path.error()));
      out.push_back(std::move(*path));
    }
    return out;
  });
}

}  // namespace glyphbarn_lib::db
