#pragma once
// Folders browsed in place: listing, adding, removing and rescanning them.
#include <cstdint>
#include <string>

#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult folders_command(CommandCall& call);
CommandResult add_folder_command(CommandCall& call);     // path
CommandResult remove_folder_command(CommandCall& call);  // id

}  // namespace glyphbarn_lib::commands
