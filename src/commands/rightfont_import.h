#pragma once
// Importing RightFont libraries: their font folders browsed in place and watched, their font
// lists turned into collections.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult import_rightfont_command(CommandCall& call);  // paths

}  // namespace glyphbarn_lib::commands
