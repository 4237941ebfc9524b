/*
 * Answers the library health report and removes faces by file path. The removal runs in a fixed
 * order. Paths holding a NUL are refused, and files the font manager has registered are withdrawn
 * in chunks. Then the database rows for the paths are deleted and the stored files among the
 * removed rows are deleted from disk. Finally listeners hear that faces and fonts changed, and the
 * answer is the number of removed rows.
 */
#include "commands/health_commands.h"

#include <algorithm>

#include "core/paths.h"
#include "db/db.h"
#include "health/health.h"
#include "library/activation.h"
#include "library/library_hooks.h"
#include "library/managed_files.h"
#include "platform/font_manager.h"
#include "platform/system_env.h"
#include "util/files.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

CommandResult library_health_command(CommandCall& call) {
  auto report = health::library_health(*call.app().state<db::Db>());
  if (!report) return std::unexpected(report.error());
  return health::write_health_report(*report);
}

CommandResult remove_font_files_command(CommandCall& call) {
  AppHandle& app = call.app();
  const auto& paths = call.texts("paths");
  // A single path with a NUL refuses the whole call before anything is withdrawn or deleted.
  if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return util::holds_nul(p); }))
    return std::unexpected(call.invalid("paths", util::kNulInPathText));

  // Withdraw registered files from the font manager first, whatever the database holds.
  auto fm = app.state<platform::FontManager>();
  std::vector<std::string> registered;
  for (const auto& path : paths)
    if (platform::has_file_url(path) && fm->scope_of(path) != platform::kScopeNone) registered.push_back(path);
  for (std::size_t at = 0; at < registered.size(); at += library::kActivationChunk) {
    const std::size_t end = std::min(registered.size(), at + library::kActivationChunk);
    library::unregister_font_files(*fm, std::vector<std::string>(registered.begin() + at, registered.begin() + end));
  }

  auto removed = health::delete_path_rows(*app.state<db::Db>(), paths);
  if (!removed) return std::unexpected(removed.error());

  // Only files the program stores are deleted; files of browsed folders are just forgotten.
  library::remove_stored_files(platform::env_of(app), *app.state<Paths>(), *removed);

  library::notify_faces_changed(app);
  library::emit_fonts_changed(app);
  return util::json::dump(util::json::Json(removed->size()));
}

}  // namespace glyphbarn_lib::commands
