#include "health/managed_files.h"

#include <unistd.h>

#include <system_error>

#include "util/files.h"

namespace glyphbarn_lib::health {

void remove_managed_files(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  std::error_code ec;
  auto canonical_root = std::filesystem::canonical(root, ec);
  if (ec) return;
  const std::string root_text = canonical_root.string();
  for (const auto& path : paths) {
    if (path.find('\0') != std::string::npos) continue;
    // The entry itself is judged, not what it points to: a link in a browsed folder that leads
    // into the library must only be forgotten, and a link inside the library is deleted as a
    // link, never its target. Its folder is made canonical and its own name kept.
    const std::filesystem::path given(path);
    const auto name = given.filename();
    if (name.empty() || name == "." || name == "..") continue;
    auto parent = std::filesystem::canonical(given.parent_path().empty() ? "." : given.parent_path(), ec);
    if (ec) continue;
    auto entry = parent / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry, ec))) continue;
    if (!util::path_within(entry.string(), root_text) || entry == canonical_root) continue;
    ::unlink(entry.c_str());
    if (parent != canonical_root) ::rmdir(parent.c_str());
  }
}

}  // namespace glyphbarn_lib::health
