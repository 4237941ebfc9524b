#pragma once
// Page commands `check_for_update` (the newer release, or null) and `install_update`.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult check_for_update_command(CommandCall& call);
CommandResult install_update_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
