#pragma once
// Page command `import_paths`: imports files, folders and ZIP archives into the library.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Answers the final ImportProgress, or the failure's text when the import could not run.
CommandResult import_paths_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
