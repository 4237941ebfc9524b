#pragma once
// Small commands answered on the main thread: application info (with the command-line client
// beside the application, or null), the cache folder, the running
// design applications.
#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// The system the build runs on, as app_info names it.
inline constexpr const char* kPlatformName = "linux";

CommandResult app_info_command(CommandCall& call);
CommandResult clear_cache_command(CommandCall& call);
CommandResult running_design_apps_command(CommandCall& call);

}  // namespace glyphbarn_lib::commands
