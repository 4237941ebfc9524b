/*
 * Works out the per-user base folders and the program's folders under them, reading the
 * environment afresh on each call. A base folder comes from its XDG variable when that holds an
 * absolute path; otherwise it is the home folder plus a fixed default. The home folder comes from
 * HOME, then from the user database. When neither yields an absolute path, that error text is
 * passed up unchanged through every function here.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app_config.h"

namespace glyphbarn_lib {

namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME fails the first-character test just as a relative one does, so both fall through
  // to the user database.
  if (home && home[0] == '/') return std::filesystem::path(home);
  // No usable HOME: the account's home folder from the user database.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("could not determine the home folder"));
}

std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The first-character test also rejects an empty value, so empty and relative values both take
  // the default. For example, XDG_DATA_HOME=data gives $HOME/.local/share.
  if (value && value[0] == '/') return std::filesystem::path(value);
  auto home = home_dir();
  // Returning the failed result here hands home_dir's error text straight to the caller.
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::expected<std::filesystem::path, std::string> xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::expected<std::filesystem::path, std::string> xdg_cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / app_config().identifier;
}
std::expected<std::filesystem::path, std::string> app_config_dir() {
  auto base = xdg_config_home();
  if (!base) return base;
  return *base / app_config().identifier;
}
std::expected<std::filesystem::path, std::string> app_cache_dir() {
  auto base = xdg_cache_home();
  if (!base) return base;
  return *base / app_config().identifier;
}

}  // namespace glyphbarn_lib
