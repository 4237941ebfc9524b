#pragma once
// Page command `scan_documents`: the fonts each design document uses, looked up in the library.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

CommandResult scan_documents_command(CommandCall& call);  // paths

}  // namespace glyphbarn_lib::commands
