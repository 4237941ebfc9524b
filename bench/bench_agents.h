#pragma once
// The agent server over a library, as the agent and command-line benchmarks run it.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_app.h"
#include "db/db.h"
#include "mcp/server.h"
#include "settings/settings.h"

namespace gbbench {

// Serves agents at `location` over `library`, agent access on. The handle lives for the rest
// of the process: the listener's threads keep using it.
inline void serve_agents(std::shared_ptr<glyphbarn_lib::db::Db> library,
                         const glyphbarn_lib::mcp::SocketLocation& location) {
  auto* app = new BenchApp();
  app->manage(std::move(library));
  glyphbarn_lib::settings::Settings on;
  on.mcp = true;
  app->manage(std::make_shared<glyphbarn_lib::settings::State>(on));
  glyphbarn_lib::mcp::start_agent_server(*app, location);
}

// One request line over the agent socket `fd` and its reply line; false when the connection
// failed or the tool reported an error.
inline bool round_trip(int fd, const std::string& line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  std::string reply;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.back() == '\n') break;
  }
  return reply.find("\"isError\"") == std::string::npos;
}

}  // namespace gbbench
