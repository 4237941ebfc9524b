/*
 * Reads `families` and `on`, passes them to set_families_active, and answers its count of failed
 * files as a JSON number, or its error text.
 */
#include "commands/set_active_command.h"

#include "library/activation.h"
#include "library/writer.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

CommandResult set_active_command(CommandCall& call) {
  auto failed = library::set_families_active(call.app(), call.texts("families"), call.flag("on"));
  if (!failed) return std::unexpected(failed.error());
  return json_result(util::json::Json(*failed));
}

}  // namespace glyphbarn_lib::commands
