#include "commands/kit_commands.h"

#include "kit/export.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

CommandResult export_kit_command(CommandCall& call) {
  auto request = kit::read_kit_request(*call.record("req"));
  if (!request) return std::unexpected(call.invalid("req", request.error()));
  AppHandle& app = call.app();
  auto task = app.runtime().blocking([&app, req = std::move(*request)] { return kit::export_kit_task(app, req); });
  auto result = task.get();  // a failure of the task itself arrives as its exception's text
  if (!result) return std::unexpected(result.error());
  return json_result(kit::kit_result_json(*result));
}

}  // namespace glyphbarn_lib::commands
