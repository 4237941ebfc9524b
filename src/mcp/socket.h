#pragma once
// Where the agent socket lives and how a client connects to it; shared by the server and the
// command-line client.
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>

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

// Whether the location's folder may be used: always for the data folder; for the fallback, the
// reason when it is not a real folder of ours without group or other bits.
std::expected<void, std::string> check_location(const SocketLocation& location);

// The socket address of `path`; the system error number when the path and its final NUL do not
// fit (it is never shortened).
std::expected<sockaddr_un, int> socket_address(const std::filesystem::path& path);

}  // namespace glyphbarn_lib::mcp
