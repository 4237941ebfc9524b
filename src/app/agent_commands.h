#pragma once
// What the agent tools reach through the command table (the page's commands live above them).
namespace glyphbarn_lib {
class AppHandle;

// Registers the agent tools' way to the page commands (mcp::PageCommandRunner) in the handle.
void connect_agent_commands(AppHandle& app);

}  // namespace glyphbarn_lib
