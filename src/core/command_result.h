#pragma once
// The answer to one page command call, and the function that delivers it.
#include <expected>
#include <functional>
#include <string>

namespace glyphbarn_lib {

// The answer to one call: the result as JSON text, or the error text. Always delivered on the
// main thread, exactly once per handled call.
using CommandResult = std::expected<std::string, std::string>;
using ReplyFn = std::function<void(CommandResult)>;

}  // namespace glyphbarn_lib
