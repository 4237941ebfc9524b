#pragma once
// Commands that scan again: the whole library, or one folder.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Starts another library scan and answers at once.
CommandResult reindex_command(CommandCall& call);
// Rescans one folder on the blocking pool and answers when it is done.
CommandResult rescan_folder_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
