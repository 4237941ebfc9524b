#pragma once
// The agent server over a library, as the agent and command-line benchmarks run it.
#include <memory>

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

}  // namespace gbbench
