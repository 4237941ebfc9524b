#pragma once
// The agent socket: a Unix-domain stream socket "mcp.sock" in the application data folder,
// served by one process of this user, one thread per connection.
#include <sys/types.h>
#include <unistd.h>

#include "mcp/socket.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::mcp {

struct AgentServerOptions {
  uid_t peer_uid = ::getuid();  // the only user whose connections are served
};

// Claims the socket and starts the detached listener thread; logs and returns when another
// process serves it or it cannot be bound. Never throws.
void start_agent_server(AppHandle& app);
void start_agent_server(AppHandle& app, const SocketLocation& location, const AgentServerOptions& options = {});

// The listener thread's body: accepts forever, one detached thread per connection of `peer_uid`.
[[noreturn]] void accept_agent_connections(int listener, AppHandle& app, uid_t peer_uid);
// A connection thread's body.
void agent_connection_thread(int fd, AppHandle& app);

}  // namespace glyphbarn_lib::mcp
