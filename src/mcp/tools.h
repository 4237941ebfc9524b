#pragma once
// The agent's eight tools: their list with argument schemas, and the call of one tool under the
// user's agent-access setting.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/command_result.h"
#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::mcp {

// The outcome of one tool call: the result text, or the failure text (sent with isError).
using ToolOutcome = std::expected<std::string, std::string>;

inline constexpr std::string_view kAccessOffText =
    "Agent access is turned off. Enable it in Glyphbarn \u2192 Settings \u2192 \"Allow AI agents\".";

// The eight tool objects in their fixed order, built afresh.
util::json::Json list_tools();

// Runs one tool on the calling thread, which must not be a worker of the runtime (it blocks on
// the runtime's operations). Reads the settings afresh; with agent access off, every name gets
// kAccessOffText. May throw only what a called operation throws.
ToolOutcome call_tool(AppHandle& app, const std::string& name, const util::json::Json& args);

// How the tools reach a page command that lives above this layer (web-font installation): the
// application registers one in the handle; the command runs on the calling thread and answers
// as the page would get it.
struct PageCommandRunner {
  std::function<CommandResult(AppHandle&, std::string_view command, const util::json::Json& args)> run;
};

}  // namespace glyphbarn_lib::mcp
