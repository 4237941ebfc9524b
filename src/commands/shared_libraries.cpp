#include "commands/shared_libraries.h"

#include "db/db.h"

namespace glyphbarn_lib::team {

CommandResult shared_libraries_command(CommandCall& call) {
  auto folders = call.app().state<db::Db>()->list_folders(db::kFolderShared);
  if (!folders) return std::unexpected(folders.error());
  return db::write_folders_json(*folders);
}

}  // namespace glyphbarn_lib::team
