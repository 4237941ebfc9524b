#include "mcp/cli.h"

#include <cstdio>
#include <string_view>

namespace glyphbarn_lib::mcp {

const char* const kUsage =
    "usage: glyphbarn search <text> | activate <family>\u2026 | deactivate <family>\u2026 | "
    "check <document> | similar <family> | --mcp";

std::optional<int> run_cli(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view first(argv[1]);
    if (first == "help" || first == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  // The verbs and --mcp are served by the agent client; until it exists they start the
  // application, as an unknown verb does.
  return std::nullopt;
}

}  // namespace glyphbarn_lib::mcp
