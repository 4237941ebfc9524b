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
    auto file = std::filesystem::canonical(path, ec);
    if (ec) continue;
    if (!util::path_within(file.string(), root_text) || file == canonical_root) continue;
    std::filesystem::remove(file, ec);
    auto parent = file.parent_path();
    if (parent != canonical_root) ::rmdir(parent.c_str());
  }
}

}  // namespace glyphbarn_lib::health
