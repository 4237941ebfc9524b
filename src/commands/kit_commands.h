#pragma once
// Page command `export_kit`: reads `req`, runs the export on the blocking pool and waits for it.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult export_kit_command(CommandCall& call);  // req

}  // namespace glyphbarn_lib::commands
