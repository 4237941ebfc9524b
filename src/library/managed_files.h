#pragma once
// Deleting font files that the program itself stores (the managed library and the web-source
// download folders), never files that live anywhere else.
#include <filesystem>
#include <string>
#include <vector>

namespace glyphbarn_lib {
struct Paths;
}
namespace glyphbarn_lib::util {
class Env;
}

namespace glyphbarn_lib::library {

// Deletes each path whose directory entry lies inside `root` (the root and the entry's folder
// made canonical, the entry's own name kept, compared component by component), then removes
// that folder when it is now empty and is not the root. A symbolic link is judged where it
// stands and removed as a link, never its target. Paths outside the root, or that no longer
// exist, are left alone; every error is ignored.
void remove_managed_files(util::Env& env, const std::filesystem::path& root, const std::vector<std::string>& paths);

// remove_managed_files under the library folder and under each download folder.
void remove_stored_files(util::Env& env, const Paths& paths, const std::vector<std::string>& files);

}  // namespace glyphbarn_lib::library
