#include <csignal>

#include "mcp/cli.h"

int main(int argc, char** argv) {
  // A closed pipe (a client that went away, a spawned program that quit) is an error of the
  // write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  return glyphbarn_lib::mcp::run_cli(argc, argv);
}
