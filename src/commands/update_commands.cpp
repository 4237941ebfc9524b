/*
 * A check answers null when there is no newer release, and the release's info otherwise; an
 * install answers as an error whatever text install_update returns.
 */
#include "commands/update_commands.h"

#include "updater/updater.h"

namespace glyphbarn_lib::commands {

CommandResult check_for_update_command(CommandCall& call) {
  auto found = updater::check_update(call.app());
  if (!found) return std::unexpected(found.error());
  if (!*found) return null_result();
  return updater::serialize_update_info(updater::update_info_from(**found));
}

CommandResult install_update_command(CommandCall& call) { return std::unexpected(updater::install_update(call.app())); }

}  // namespace glyphbarn_lib::commands
