#pragma once
// One agent connection: JSON-RPC requests of one line each, one reply line per request that has
// an id, strictly in order.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools.h"
#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::mcp {

// A request line longer than this (line end excluded) closes the connection without a reply.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

using ToolCaller = std::function<ToolOutcome(AppHandle&, const std::string& name, const util::json::Json& args)>;

// The reply line (without "\n") to one request line, or none when the line gets no reply
// (blank, not an object, no id). The line has its line end removed and is valid UTF-8.
std::optional<std::string> reply_to_line(AppHandle& app, std::string_view line, const ToolCaller& call);

// Serves the connection on `fd` until end of input, a read or write failure, invalid UTF-8 or
// an over-long line; closes `fd`. Writes no log lines; never throws. A tool that throws
// answers its description as a failure.
void handle_mcp_connection(int fd, AppHandle& app, const ToolCaller& call = call_tool);

}  // namespace glyphbarn_lib::mcp
