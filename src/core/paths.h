#pragma once
// The program's fixed folders. The per-user folders follow the XDG base directories, each
// named after the bundle identifier; `Paths` is built once by the set-up hook and read without
// a lock afterwards.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace glyphbarn_lib {

struct Paths {
  std::filesystem::path library_dir;  // the managed font folder: data folder + "Library"
  std::filesystem::path cache_dir;    // web catalogue caches and previews
  // Web-source id ("google", "fontshare", "fontsquirrel") -> (download folder, folder row id).
  std::map<std::string, std::pair<std::filesystem::path, std::int64_t>> source_dirs;
  std::int64_t library_folder_id = 0;  // folder row of library_dir
};

// $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME + the identifier. An unset, empty or
// relative variable is ignored: the defaults are ~/.local/share, ~/.config and ~/.cache.
// The environment is read on every call. Fails when no home folder can be determined.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_config_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();

// The base folders themselves (without the identifier), by the same rules.
std::expected<std::filesystem::path, std::string> xdg_data_home();
std::expected<std::filesystem::path, std::string> xdg_config_home();
std::expected<std::filesystem::path, std::string> xdg_cache_home();

}  // namespace glyphbarn_lib
