// Removing whole families from the library: rows, group links and the files the program stores.
// Runs in the writer's queue, so an activation sent before it is done and withdrawn by it. The
// families go in parts, each a body of the queue of its own (library/family_removal.h), so a star
// or an activation sent during a large removal waits for one part only.
#include "commands/remove_families.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autoactivate/auto_activator.h"
#include "library/activation.h"
#include "library/family_removal.h"
#include "library/writer.h"

namespace glyphbarn_lib::commands {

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
        if (auto part = library::remove_family_part(app, *removal); !part) failed = part.error();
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
