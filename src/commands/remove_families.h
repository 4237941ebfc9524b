#pragma once
// Removing whole families from the library.
#include <expected>
#include <string>
#include <vector>

#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult remove_families_command(CommandCall& call);  // families

}  // namespace glyphbarn_lib::commands
