// A process that starts the agent socket server the way the application does and then waits to
// be killed, for tests of the server (its listener never ends). Prints "started" once
// start_agent_server has returned.
//   mcp_server_child [--umask0] [--fallback <temp folder>] [--peer-uid <uid>] [--path <socket path>]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mcp/server.h"
#include "settings/settings.h"
#include "support/test_app.h"
#include "util/log.h"

using namespace glyphbarn_lib;

int main(int argc, char** argv) {
  log::init_from_env();
  mcp::SocketLocation location = mcp::mcp_socket_location();
  mcp::AgentServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--umask0")
      ::umask(0);
    else if (arg == "--fallback" && i + 1 < argc)
      location = mcp::fallback_socket_location(argv[++i]);
    else if (arg == "--path" && i + 1 < argc)
      location = mcp::SocketLocation{argv[++i], false};
    else if (arg == "--peer-uid" && i + 1 < argc)
      options.peer_uid = static_cast<uid_t>(std::atol(argv[++i]));
  }
  auto* app = new gbtest::TestApp();  // lives as long as the process, as the application's does
  settings::Settings s;
  s.mcp = true;
  app->manage(std::make_shared<settings::State>(s));
  mcp::start_agent_server(*app, location, options);
  std::fputs("started\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
