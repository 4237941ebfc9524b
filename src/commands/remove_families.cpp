// Removing whole families from the library: rows, group links and the files the program stores.
// Runs in the writer's queue, so an activation sent before it is done and withdrawn by it. The
// rows go in parts, each a body of the queue of its own (library/faces.h), so a star or an
// activation sent during a large removal waits for one part only.
#include "commands/remove_families.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autoactivate/auto_activator.h"
#include "core/paths.h"
#include "health/managed_files.h"
#include "library/activation.h"
#include "library/faces.h"
#include "library/writer.h"

namespace glyphbarn_lib::commands {

namespace {

// The files of a part that no row uses any more, deleted where the program stores files.
void remove_stored_files(AppHandle& app, const std::vector<std::string>& unused) {
  if (unused.empty()) return;
  auto paths = app.state<Paths>();
  health::remove_managed_files(paths->library_dir, unused);
  for (const auto& [source, dir] : paths->source_dirs) health::remove_managed_files(dir.first, unused);
}

}  // namespace

CommandResult remove_families_command(CommandCall& call) {
  AppHandle& app = call.app();
  const auto& families = call.texts("families");
  // Each part withdraws the files of its rows that are active as it deletes them: an activation
  // received meanwhile is withdrawn too, and the families' lookup is done once.
  auto begun = library::begin_family_removal(app, families);
  if (!begun) return std::unexpected(begun.error());
  auto removal = std::make_shared<library::FamilyRemoval>(std::move(*begun));
  // Each part in a later body of the queue, behind what was received meanwhile.
  call.then([&app, removal]() -> CommandResult {
    auto& writer = library::writer_of(app);
    std::optional<std::string> failed;
    while (!removal->done() && !failed) {
      writer.run([&] {
        auto unused = library::remove_family_part(app, *removal);
        if (!unused) {
          failed = unused.error();
          return;
        }
        remove_stored_files(app, *unused);
      });
    }
    writer.run([&] {
      autoactivate::rebuild_auto_activation_index(app);
      library::emit_fonts_changed(app);
    });
    if (failed) return std::unexpected(std::move(*failed));
    return null_result();
  });
  return null_result();
}

}  // namespace glyphbarn_lib::commands
