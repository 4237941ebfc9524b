#pragma once
// Folders browsed in place: listing, adding, removing and rescanning them.
#include <cstdint>
#include <string>

#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Whether `path` is `root` or lies inside it, both canonical, compared component by component
// ("/a/Library2" is not inside "/a/Library").
bool is_same_or_inside(const std::string& path, const std::string& root);

CommandResult folders_command(CommandCall& call);
CommandResult add_folder_command(CommandCall& call);     // path
CommandResult remove_folder_command(CommandCall& call);  // id

}  // namespace glyphbarn_lib::commands
