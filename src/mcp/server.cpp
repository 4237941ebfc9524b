/*
 * Starts the agent socket server. start_agent_server checks that no server of this user already
 * answers on the socket, prepares the folder, binds a listening Unix socket with mode 0600 and
 * hands it to a detached listener thread. That thread passes only connections whose peer runs as
 * peer_uid to agent_connection_thread, which serves them through handle_mcp_connection. Each step
 * that fails logs its reason and leaves no listener behind.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/runtime.h"
#include "mcp/protocol.h"
#include "util/files.h"
#include "util/log.h"

namespace glyphbarn_lib::mcp {

namespace fs = std::filesystem;

namespace {

// Log target under which every message of this file is written.
constexpr const char* kTarget = "glyphbarn_lib::mcp";

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

void agent_connection_thread(int fd, AppHandle& app) {
  run_guarded("agent connection", [&] { handle_mcp_connection(fd, app); });
}

void accept_agent_connections(int listener, AppHandle& app, uid_t peer_uid) {
  // Only this user's own processes are served; nothing is read from anyone else.
  accept_same_user_connections(listener, peer_uid, "agent listener",
                               [&app](int fd) { agent_connection_thread(fd, app); });
}

void start_agent_server(AppHandle& app) {
  // The location is computed afresh at this call, for the current user.
  run_guarded("agent server", [&] { start_agent_server(app, mcp_socket_location()); });
}

void start_agent_server(AppHandle& app, const SocketLocation& location, const AgentServerOptions& options) {
  auto log = log::get(kTarget);
  const std::string path = util::path_text(location.path);

  // Another process of ours already serving keeps the socket.
  if (auto probe = connect_socket(location); probe) {
    ::close(*probe);
    log->warn("mcp: another Glyphbarn already serves {}", path);
    return;
  }

  int fd = -1;
  // Every failure from here on closes the socket if one was made and logs the reason; fd starts at
  // -1 so close_fd skips it.
  auto bind_failed = [&](const std::string& reason) {
    close_fd(fd);
    log->error("mcp: bind {}: {}", path, reason);
  };
  // A shared temporary folder is made private, and nothing in it is touched unless it is ours.
  std::error_code ec;
  const fs::path folder = location.path.parent_path();
  // The fallback folder is created with mode 0700; when it already exists, check_location judges
  // whether it may be used.
  if (location.private_folder) ::mkdir(folder.c_str(), 0700);
  if (auto ok = check_location(location); !ok) return bind_failed(ok.error());
  // A socket file left at the path would make bind fail, so it is removed first, and a missing
  // file is no error.
  fs::remove(location.path, ec);
  // The data folder may not exist yet; the fallback folder was created above.
  if (!location.private_folder) fs::create_directories(folder, ec);
  auto addr = socket_address(location.path);
  if (!addr) return bind_failed(util::os_error_text(addr.error()));
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return bind_failed(util::os_error_text(errno));
  // The file takes the socket's mode at bind: private from its first moment.
  if (::fchmod(fd, 0600) != 0) return bind_failed(util::os_error_text(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return bind_failed(util::os_error_text(errno));
  if (::listen(fd, -1) != 0) return bind_failed(util::os_error_text(errno));

  int rc;
  // The path is set to 0600 again after bind, retrying when a signal interrupts; a failure closes
  // the socket and no server starts.
  do rc = ::chmod(location.path.c_str(), 0600);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    log->error("mcp: chmod {}: {}", path, util::os_error_text(errno));
    ::close(fd);
    return;
  }

  try {
    // The listener thread owns fd from here; when the thread cannot be created, the socket is
    // closed and only the log tells.
    std::thread([fd, &app, uid = options.peer_uid] { accept_agent_connections(fd, app, uid); }).detach();
  } catch (const std::exception& e) {
    log->error("mcp: listener thread {}: {}", path, e.what());
    ::close(fd);
  }
}

}  // namespace glyphbarn_lib::mcp
