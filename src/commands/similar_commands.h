#pragma once
// The page's commands `similar_fonts` and `font_pairings` (argument `family`): the work runs on
// the blocking pool, since it may read and measure font files.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult similar_fonts_command(CommandCall& call);  // family
CommandResult font_pairings_command(CommandCall& call);  // family

}  // namespace glyphbarn_lib::commands
