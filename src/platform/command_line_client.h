#pragma once
// The command-line client that reaches the running application: what the page names in the
// command that adds the application to an agent.
#include <functional>
#include <optional>
#include <string>

namespace glyphbarn_lib::platform {

// The client for `running_executable`: "glyphbarn" beside the window's own executable
// "glyphbarn-app" when `is_executable` finds it there; any other executable serves the command
// line itself (the test build is both in one). None when the window's executable stands alone
// (its `--mcp` only hands over to the window) or the executable is not known.
std::optional<std::string> command_line_client(const std::string& running_executable,
                                               const std::function<bool(const std::string&)>& is_executable);

// The client of this process (its executable read from /proc/self/exe).
std::optional<std::string> command_line_client();

}  // namespace glyphbarn_lib::platform
