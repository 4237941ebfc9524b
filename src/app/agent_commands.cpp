/*
 * Installs a PageCommandRunner in the app handle. Its run looks a command up by name in the
 * command table and runs it through run_command_in_order, so writes keep their order. An unknown
 * name is answered with an error.
 */
#include "app/agent_commands.h"

#include <memory>
#include <string>

#include "app/command_table.h"
#include "core/app_handle.h"
#include "mcp/tools.h"
#include "util/json.h"

namespace glyphbarn_lib {

void connect_agent_commands(AppHandle& app) {
  auto runner = std::make_shared<mcp::PageCommandRunner>();
  runner->run = [](AppHandle& a, std::string_view command, const util::json::Json& args) -> CommandResult {
    const CommandSpec* spec = find_command(command);
    if (!spec) return std::unexpected("unknown command " + std::string(command));
    return run_command_in_order(a, *spec, args);  // a writing command takes its place among the writes
  };
  app.manage(std::move(runner));
}

}  // namespace glyphbarn_lib
