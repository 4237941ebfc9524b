#pragma once
// The page command that puts a library face into a running design application's selection.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult apply_font_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
