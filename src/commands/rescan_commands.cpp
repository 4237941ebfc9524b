#include "commands/rescan_commands.h"

#include "library/library_scan.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::commands {

CommandResult reindex_command(CommandCall& call) {
  library::spawn_library_scan(call.app());
  return null_result();
}

CommandResult rescan_folder_command(CommandCall& call) {
  AppHandle* app = &call.app();
  const std::int64_t id = call.integer("id");
  // A failure of the blocking work surfaces as the exception's text through the dispatcher.
  call.app().runtime().blocking([app, id] { watcher::rescan_watched_folder(*app, id); }).get();
  return null_result();
}

}  // namespace glyphbarn_lib::commands
