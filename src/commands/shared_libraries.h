#pragma once
// The shared team libraries of this installation: listing and adding them, publishing the
// local groups and licence records into one, and copying families' font files there.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Folders of kind "shared" as a JSON array of folder records.
CommandResult shared_libraries_command(CommandCall& call);
CommandResult add_shared_library_command(CommandCall& call);  // path
CommandResult publish_shared_command(CommandCall& call);      // id
CommandResult copy_to_shared_command(CommandCall& call);      // id, families

}  // namespace glyphbarn_lib::commands
