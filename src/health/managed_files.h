#pragma once
// Deleting font files that the program itself stores (the managed library and the web-source
// download folders), never files that live anywhere else.
#include <filesystem>
#include <string>
#include <vector>

namespace glyphbarn_lib::health {

// Deletes each path whose directory entry lies inside `root` (the root and the entry's folder
// made canonical, the entry's own name kept, compared component by component), then removes
// that folder when it is now empty and is not the root. A symbolic link is judged where it
// stands and removed as a link, never its target. Paths outside the root, or that no longer
// exist, are left alone; every error is ignored.
void remove_managed_files(const std::filesystem::path& root, const std::vector<std::string>& paths);

}  // namespace glyphbarn_lib::health
