/*
 * Reading hands back settings::get_settings as it is; writing parses the `settings` record first
 * and then saves it, answering null on success.
 */
#include "commands/settings_commands.h"

#include "settings/settings.h"

namespace glyphbarn_lib::commands {

CommandResult get_settings_command(CommandCall& call) { return settings::get_settings(call.app()); }

CommandResult set_settings_command(CommandCall& call) {
  auto record = settings::read_settings(*call.record("settings"));
  if (!record) return std::unexpected(call.invalid("settings", record.error()));
  // A save failure's text is passed up unchanged, not reworded as an invalid-args text.
  if (auto saved = settings::set_settings(call.app(), std::move(*record)); !saved)
    return std::unexpected(saved.error());
  return null_result();
}

}  // namespace glyphbarn_lib::commands
