#pragma once
// Page command `set_active`: activates or deactivates the named families.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Answers the number of files that failed, or the error text.
CommandResult set_active_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
