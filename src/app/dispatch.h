#pragma once
// The one entry through which the shell hands every page command call to the program.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "util/json.h"

namespace glyphbarn_lib {

// Called by the shell on the main thread. Returns false when `name` is not one of the
// program's commands (compared exactly); the shell then answers "Command {name} not found".
// A task's answer is built on its worker; every answer is delivered on the main thread.
bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args, BuildReplyFn build);
// The same with nothing to build: `reply` gets the answer on the main thread.
bool invoke_handler(AppHandle& app, std::string_view name, const util::json::Json& args, ReplyFn reply);

}  // namespace glyphbarn_lib
