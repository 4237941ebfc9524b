#pragma once
// The executable's entry: the command-line client (verbs, --mcp, help) or the application.
#include <optional>
#include <string>
#include <vector>

namespace glyphbarn_lib::mcp {

// "usage: glyphbarn search <text> | activate <family>… | ..." without the line break.
extern const char* const kUsage;

// Handles the process arguments (argv[0] included). Returns the exit code when the arguments
// asked for the command-line client; none when they ask for the application (the caller starts
// the window with the same arguments).
std::optional<int> run_cli(int argc, char** argv);

}  // namespace glyphbarn_lib::mcp
