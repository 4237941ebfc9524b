// Removing whole families from the library: rows, group links and the files the program stores.
#include "commands/remove_families.h"
#include "autoactivate/auto_activator.h"
#include "commands/set_active.h"
#include "core/paths.h"
#include "db/db.h"
#include "health/managed_files.h"
#include "library/activation.h"

namespace glyphbarn_lib::commands {

std::expected<std::vector<std::string>, std::string> delete_family_rows(db::Db& db,
                                                                        const std::vector<std::string>& families) {
  return db.with([&](db::Connection& c) -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> collected;
    for (const auto& family : families) {
      auto st = c.prepare("SELECT DISTINCT path FROM font WHERE lower(family) = lower(?1) AND source != 'system'");
      if (!st) return std::unexpected(db::sql_error_text(st.error()));
      if (auto b = st->bind(1, family); !b) return std::unexpected(db::sql_error_text(b.error()));
      while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(db::sql_error_text(row.error()));
        if (!*row) break;
        collected.push_back(st->column_text(0));
      }
    }
    for (const auto& family : families) {
      for (const char* sql : {"DELETE FROM font WHERE lower(family) = lower(?1) AND source != 'system'",
                              "DELETE FROM collection_family WHERE lower(family) = lower(?1)",
                              "DELETE FROM tag_family WHERE lower(family) = lower(?1)"}) {
        if (auto r = c.execute(sql, family); !r) return std::unexpected(db::sql_error_text(r.error()));
      }
    }
    // A collection file can hold faces of families that stay: only files that no remaining row
    // uses may be deleted.
    std::vector<std::string> unused;
    for (const auto& path : collected) {
      auto st = c.prepare("SELECT 1 FROM font WHERE path = ?1 LIMIT 1");
      if (!st) return std::unexpected(db::sql_error_text(st.error()));
      if (auto b = st->bind(1, path); !b) return std::unexpected(db::sql_error_text(b.error()));
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) unused.push_back(path);
    }
    return unused;
  });
}

CommandResult remove_families_command(CommandCall& call) {
  AppHandle& app = call.app();
  const auto& families = call.texts("families");
  if (auto off = set_families_active(app, families, false); !off) return std::unexpected(off.error());

  auto unused = delete_family_rows(*app.state<db::Db>(), families);
  if (!unused) return std::unexpected(unused.error());

  auto paths = app.state<Paths>();
  health::remove_managed_files(paths->library_dir, *unused);
  for (const auto& [source, dir] : paths->source_dirs) health::remove_managed_files(dir.first, *unused);

  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return null_result();
}

}  // namespace glyphbarn_lib::commands
