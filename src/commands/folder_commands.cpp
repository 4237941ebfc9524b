#include "commands/folder_commands.h"

#include "db/db.h"

namespace glyphbarn_lib::commands {

CommandResult folders_command(CommandCall& call) {
  auto folders = call.app().state<db::Db>()->list_folders(db::kFolderUser);
  if (!folders) return std::unexpected(folders.error());
  return db::write_folders_json(*folders);
}

}  // namespace glyphbarn_lib::commands
