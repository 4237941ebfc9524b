#pragma once
// The shared team libraries of this installation, as the page lists them.
#include "core/command_args.h"

namespace glyphbarn_lib::team {

// Folders of kind "shared" as a JSON array of folder records.
CommandResult shared_libraries_command(CommandCall& call);

}  // namespace glyphbarn_lib::team
