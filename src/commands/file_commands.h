#pragma once
// Commands on single files and faces: showing them in the file manager, the size of the cache
// folder and the characters a face maps.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_args.h"

namespace glyphbarn_lib::commands {

// Logical size in bytes of everything below `folder` (directory links followed, each directory
// entered once so link loops end; other links count with their own length). Unreadable parts
// count 0; a folder that cannot be listed is 0.
std::uint64_t directory_size(const std::filesystem::path& folder);

// Kept code points of a face: from 33 up, without 127-159, at most `limit` of them in the map's
// order, then sorted without duplicates. Empty when the bytes hold no such face or no usable map.
inline constexpr std::size_t kFaceCharsLimit = 20'000;
std::vector<std::uint32_t> face_code_points(std::string_view file_bytes, std::uint32_t face_index,
                                            std::size_t limit = kFaceCharsLimit);

CommandResult reveal_command(CommandCall& call);       // id
CommandResult reveal_path_command(CommandCall& call);  // path
CommandResult print_window_command(CommandCall& call);
CommandResult cache_info_command(CommandCall& call);
CommandResult face_chars_command(CommandCall& call);  // id

}  // namespace glyphbarn_lib::commands
