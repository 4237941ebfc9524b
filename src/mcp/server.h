#pragma once
// The agent socket: a Unix-domain stream socket "mcp.sock" in the application data folder,
// served by one process of this user, one thread per connection.
#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::mcp {

struct SocketLocation {
  std::filesystem::path path;
  // The folder is the shared-temporary fallback: it must be a real folder of ours with no group
  // or other bits before the socket is bound or connected to.
  bool private_folder = false;
};

// Computed afresh on every call: app_data_dir() + "mcp.sock"; without a home folder the
// temporary folder (TMPDIR, else XDG_RUNTIME_DIR, else "/tmp") + identifier + "mcp.sock".
SocketLocation mcp_socket_location();
std::filesystem::path mcp_socket_path();

// The fallback location below `temp_dir`.
SocketLocation fallback_socket_location(const std::string& temp_dir);

// A connected, close-on-exec stream socket, or the system's error text. A path that does not
// fit a socket address, a fallback folder that is not private and a server running as another
// user than `expected_uid` all fail (the last with the "permission denied" text).
std::expected<int, std::string> connect_socket(const SocketLocation& location, uid_t expected_uid = ::getuid());
std::expected<int, std::string> connect_socket(const std::filesystem::path& path);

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
