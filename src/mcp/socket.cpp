/*
 * Decides where the agent socket lives and connects to it. mcp_socket_location prefers the
 * application data folder and otherwise builds a fallback below a temporary folder, which
 * check_location must accept as private before use. socket_address turns a path into a
 * sockaddr_un, and connect_socket combines the check, the address, a retried connect and a test of
 * the server's user into one connected descriptor.
 */
#include "mcp/socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/app_config.h"
#include "core/paths.h"
#include "util/files.h"

namespace glyphbarn_lib::mcp {

namespace fs = std::filesystem;

namespace {

// Joins with one "/" between the parts, none when `base` already ends with one.
std::string join(std::string base, std::string_view part) {
  // For example base "/tmp" or "/tmp/" with part "x" both give "/tmp/x", and an empty base gives
  // "/x".
  if (base.empty() || base.back() != '/') base.push_back('/');
  base.append(part);
  return base;
}

}  // namespace

std::expected<sockaddr_un, int> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path filling sun_path leaves no room for the final NUL, and an embedded NUL would cut it
  // short, so both are refused like an empty path, all with ENAMETOOLONG.
  if (text.empty() || text.size() >= sizeof addr.sun_path || text.find('\0') != std::string::npos)
    return std::unexpected(ENAMETOOLONG);
  // addr was zeroed, so the byte after the path is already the final NUL.
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

std::expected<void, std::string> check_location(const SocketLocation& location) {
  // The data folder is used as it is; only the fallback is checked.
  if (!location.private_folder) return {};
  if (!util::is_private_folder(location.path.parent_path()))
    return std::unexpected("the folder " + util::path_text(location.path.parent_path()) +
                           " is not a private folder of this user");
  return {};
}

SocketLocation fallback_socket_location(const std::string& temp_dir) {
  // temp_dir "/tmp" gives "/tmp", then the configured identifier, then "mcp.sock", marked as a
  // private folder.
  return SocketLocation{join(join(temp_dir, app_config().identifier), "mcp.sock"), true};
}

SocketLocation mcp_socket_location() {
  if (auto data = app_data_dir()) return SocketLocation{*data / "mcp.sock", false};
  std::string temp;
  // An empty variable counts as unset and falls through to the next choice.
  if (const char* t = std::getenv("TMPDIR"); t && *t)
    temp = t;
  else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
    temp = r;
  else
    temp = "/tmp";
  return fallback_socket_location(temp);
}

fs::path mcp_socket_path() { return mcp_socket_location().path; }

std::expected<int, std::string> connect_socket(const SocketLocation& location, uid_t expected_uid) {
  if (auto ok = check_location(location); !ok) return std::unexpected(std::move(ok.error()));
  auto addr = socket_address(location.path);
  if (!addr) return std::unexpected(util::os_error_text(addr.error()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(util::os_error_text(err));
  }
  // A server of another user is not ours to talk to.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The credentials are those of the serving process; a failure to read them is refused like a
  // foreign user, with EACCES.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != expected_uid) {
    ::close(fd);
    return std::unexpected(util::os_error_text(EACCES));
  }
  return fd;
}

std::expected<int, std::string> connect_socket(const fs::path& path) {
  // A bare path is taken as a data-folder location, so no folder check is made.
  return connect_socket(SocketLocation{path, false});
}

}  // namespace glyphbarn_lib::mcp
