#pragma once
// Page commands `get_settings` and `set_settings`.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult get_settings_command(CommandCall& call);
// The `settings` record is read by settings::read_settings; a record that cannot be read is refused with
// the invalid-args text for key settings.
CommandResult set_settings_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
