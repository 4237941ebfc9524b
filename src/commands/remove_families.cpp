// Removing whole families from the library: rows, group links and the files the program stores.
// Runs in the writer's queue, so an activation sent before it is done and withdrawn by it.
#include "commands/remove_families.h"
#include "autoactivate/auto_activator.h"
#include "core/paths.h"
#include "db/db.h"
#include "health/managed_files.h"
#include "library/activation.h"
#include "library/faces.h"
#include "library/writer.h"

namespace glyphbarn_lib::commands {

CommandResult remove_families_command(CommandCall& call) {
  AppHandle& app = call.app();
  const auto& families = call.texts("families");
  if (auto off = library::set_families_active(app, families, false); !off) return std::unexpected(off.error());

  auto unused = library::delete_family_rows(*app.state<db::Db>(), families);
  if (!unused) return std::unexpected(unused.error());
  // An import received before this removal and still under way does not bring them back.
  library::writer_of(app).note_removed(families);

  auto paths = app.state<Paths>();
  health::remove_managed_files(paths->library_dir, *unused);
  for (const auto& [source, dir] : paths->source_dirs) health::remove_managed_files(dir.first, *unused);

  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return null_result();
}

}  // namespace glyphbarn_lib::commands
