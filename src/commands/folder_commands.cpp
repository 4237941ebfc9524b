#include "commands/folder_commands.h"

#include <filesystem>

#include "db/db.h"

namespace glyphbarn_lib::commands {

bool is_same_or_inside(const std::string& path, const std::string& root) {
  std::filesystem::path p(path), r(root);
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
    ++pi;
  }
  return true;
}

CommandResult folders_command(CommandCall& call) {
  auto folders = call.app().state<db::Db>()->list_folders(db::kFolderUser);
  if (!folders) return std::unexpected(folders.error());
  return db::write_folders_json(*folders);
}

}  // namespace glyphbarn_lib::commands
