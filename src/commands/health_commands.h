#pragma once
// Page commands `library_health` and `remove_font_files`: the library health report, and
// removing faces by file path (registered files withdrawn, stored files deleted).
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult library_health_command(CommandCall& call);
CommandResult remove_font_files_command(CommandCall& call);  // paths

}  // namespace glyphbarn_lib::commands
