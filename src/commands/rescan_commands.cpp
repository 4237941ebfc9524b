#include "commands/rescan_commands.h"

#include <utility>

#include "library/library_scan.h"
#include "library/writer.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::commands {

// Both scan in the command's place among the writes: a family removed after it was received
// stays out.
CommandResult reindex_command(CommandCall& call) {
  // The scan goes on after the answer, holding the command's ticket until it ends.
  library::spawn_library_scan(call.app(), library::writer_of(call.app()).held(call.ticket()));
  return null_result();
}

CommandResult rescan_folder_command(CommandCall& call) {
  AppHandle* app = &call.app();
  const std::int64_t id = call.integer("id");
  library::StagedTicket place = library::writer_of(*app).held(call.ticket());
  // A failure of the blocking work surfaces as the exception's text through the dispatcher.
  call.app()
      .runtime()
      .blocking([app, id, place = std::move(place)] { watcher::rescan_watched_folder(*app, id, {}, place); })
      .get();
  return null_result();
}

}  // namespace glyphbarn_lib::commands
