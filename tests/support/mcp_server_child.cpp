// A process that starts the agent socket server the way the application does and then waits to
// be killed, for tests of the server (its listener never ends). Prints "started" once
// start_agent_server has returned.
//   mcp_server_child [--umask0] [--fallback <temp folder>] [--peer-uid <uid>] [--path <socket path>]
//                    [--library <https port> <ca file>]
// With --library the tools run over a library app of their own (made in TMPDIR) whose web
// requests go to the local HTTPS test server on that port.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/agent_commands.h"
#include "mcp/server.h"
#include "platform/http.h"
#include "settings/settings.h"
#include "support/library_app.h"
#include "support/test_app.h"
#include "util/log.h"

using namespace glyphbarn_lib;

int main(int argc, char** argv) {
  log::init_from_env();
  mcp::SocketLocation location = mcp::mcp_socket_location();
  mcp::AgentServerOptions options;
  std::optional<platform::http::TestRoute> web;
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
    else if (arg == "--library" && i + 2 < argc) {
      web = platform::http::TestRoute{static_cast<std::uint16_t>(std::atoi(argv[i + 1])), argv[i + 2]};
      i += 2;
    }
  }
  settings::Settings s;
  s.mcp = true;
  // The app lives as long as the process, as the application's does.
  AppHandle* app;
  if (web) {
    platform::http::global_init();
    platform::http::use_test_route(*web);
    auto* lib = new gbtest::LibraryApp(s);
    connect_agent_commands(lib->app);
    app = &lib->app;
  } else {
    auto* test_app = new gbtest::TestApp();
    test_app->manage(std::make_shared<settings::State>(s));
    app = test_app;
  }
  mcp::start_agent_server(*app, location, options);
  std::fputs("started\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
