#include "library/managed_files.h"

#include "core/paths.h"
#include "util/env.h"
#include "util/files.h"

namespace glyphbarn_lib::library {

void remove_managed_files(util::Env& env, const std::filesystem::path& root, const std::vector<std::string>& paths) {
  auto canonical_root = env.real_path(root);
  if (!canonical_root) return;
  const std::filesystem::path root_path(*canonical_root);
  for (const auto& path : paths) {
    if (path.find('\0') != std::string::npos) continue;
    // The entry itself is judged, not what it points to: a link in a browsed folder that leads
    // into the library must only be forgotten, and a link inside the library is deleted as a
    // link, never its target. Its folder is made canonical and its own name kept.
    const std::filesystem::path given(path);
    const auto name = given.filename();
    if (name.empty() || name == "." || name == "..") continue;
    auto parent_text = env.real_path(given.parent_path().empty() ? "." : given.parent_path());
    if (!parent_text) continue;
    const std::filesystem::path parent(*parent_text);
    const auto entry = parent / name;
    if (!env.stat(entry, false)) continue;
    if (!util::path_within(entry.string(), *canonical_root) || entry == root_path) continue;
    (void)env.remove(entry);
    if (parent != root_path) (void)env.remove_folder(parent);
  }
}

void remove_stored_files(util::Env& env, const Paths& paths, const std::vector<std::string>& files) {
  if (files.empty()) return;
  remove_managed_files(env, paths.library_dir, files);
  for (const auto& [source, dir] : paths.source_dirs) remove_managed_files(env, dir.first, files);
}

}  // namespace glyphbarn_lib::library
