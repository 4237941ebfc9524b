/*
 * Finds the command-line client for an executable path: one overload takes the path and an
 * executability test, so tests can feed both, and the other reads this process's path from
 * /proc/self/exe and tests it with access(X_OK).
 */
#include "platform/command_line_client.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace glyphbarn_lib::platform {

std::optional<std::string> command_line_client(const std::string& running_executable,
                                               const std::function<bool(const std::string&)>& is_executable) {
  if (running_executable.empty()) return std::nullopt;
  constexpr std::string_view kWindowApp = "glyphbarn-app";
  const auto slash = running_executable.rfind('/');
  std::string_view name = running_executable;
  if (slash != std::string::npos) name.remove_prefix(slash + 1);
  if (name != kWindowApp) return running_executable;
  // Example: /usr/bin/glyphbarn-app gives /usr/bin/glyphbarn; a bare glyphbarn-app with no slash
  // gives glyphbarn.
  std::string client = running_executable.substr(0, slash == std::string::npos ? 0 : slash + 1) + "glyphbarn";
  if (!is_executable(client)) return std::nullopt;
  return client;
}

std::optional<std::string> command_line_client() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed readlink passes an empty path, which yields none.
  return command_line_client(ec ? std::string() : self.string(),
                             [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; });
}

}  // namespace glyphbarn_lib::platform
