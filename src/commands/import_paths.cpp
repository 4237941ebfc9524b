/*
 * Runs an import of the given paths under the command's ticket and answers the final progress as
 * JSON, or the import's error.
 */
#include "commands/import_paths.h"

#include "library/import.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

CommandResult import_paths_command(CommandCall& call) {
  auto report = library::run_import(call.app(), call.paths("paths"), call.ticket());
  if (!report) return std::unexpected(report.error());
  return json_result(library::progress_json(*report));
}

}  // namespace glyphbarn_lib::commands
