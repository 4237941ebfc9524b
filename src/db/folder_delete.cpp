// Forgetting a folder browsed in place or a shared library: its face rows and its row.
#include "db/db.h"

namespace glyphbarn_lib::db {

std::expected<void, std::string> Db::delete_folder(std::int64_t folder_id) {
  return with([&](Connection& c) -> std::expected<void, std::string> {
    if (auto r = execute_sql(c, "DELETE FROM font WHERE folder_id = ?1", folder_id); !r)
      return std::unexpected(sql_error_text(r.error()));
    if (auto r = execute_sql(c, "DELETE FROM folder WHERE id = ?1 AND kind IN ('user', 'shared')", folder_id); !r)
      return std::unexpected(sql_error_text(r.error()));
    return {};
  });
}

}  // namespace glyphbarn_lib::db
