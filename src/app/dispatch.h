#pragma once
// The one entry through which the shell hands every page command call to the program.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "util/json.h"

namespace glyphbarn_lib {

// The answer to one call: the result as JSON text, or the error text. Always delivered on the
// main thread, exactly once per handled call.
using CommandResult = std::expected<std::string, std::string>;
using ReplyFn = std::function<void(CommandResult)>;

// Called by the shell on the main thread. Returns false when `name` is not one of the
// program's commands (compared exactly); the shell then answers "Command {name} not found".
bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args,
                    ReplyFn reply);

}  // namespace glyphbarn_lib
