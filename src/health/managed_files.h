#pragma once
// Deleting font files that the program itself stores (the managed library and the web-source
// download folders), never files that live anywhere else.
#include <filesystem>
#include <string>
#include <vector>

namespace glyphbarn_lib::health {

// Deletes each path that lies inside `root` (both made canonical, compared component by
// component), then removes its parent folder when that is now empty and is not the root.
// Paths outside the root, or that no longer resolve, are left alone; every error is ignored.
void remove_managed_files(const std::filesystem::path& root, const std::vector<std::string>& paths);

}  // namespace glyphbarn_lib::health
