#pragma once
// RightFont libraries: finding them in the usual places, and importing them (their font folders
// browsed in place and watched, their font lists turned into collections).
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult detect_rightfont_command(CommandCall& call);
CommandResult import_rightfont_command(CommandCall& call);  // paths

}  // namespace glyphbarn_lib::commands
