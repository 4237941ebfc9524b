#pragma once
// The user's preferences: one record kept in memory (`State`, registered in the application
// handle) and on disk in settings.json in the application configuration folder.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::settings {

struct Settings {
  bool auto_activate = true;                                                    // "autoActivate"
  bool auto_update = true;                                                      // "autoUpdate"
  bool mcp = false;                                                             // "mcp"
  bool keep_active_on_quit = true;                                              // "keepActiveOnQuit"
  bool folders_in_place = false;                                                // "foldersInPlace"
  std::vector<std::string> web_sources{"google", "fontshare", "fontsquirrel"};  // "webSources"
  bool onboarded = false;                                                       // "onboarded"
  bool launch_at_login = false;                                                 // "launchAtLogin"
  bool operator==(const Settings&) const = default;
};

// The shared record behind its mutex. Replaced whole, only by set_settings.
class State {
 public:
  explicit State(Settings settings) : settings_(std::move(settings)) {}
  Settings snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void replace(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }

 private:
  mutable std::mutex mutex_;
  Settings settings_;
};

Settings default_settings();

// Reads a settings value: an object (unknown keys skipped, missing keys defaulted) or an array
// of at most eight fields in table order. The error describes the mismatch and names the
// expected record as "struct Settings".
std::expected<Settings, std::string> read_settings(const util::json::Json& value);

// The file's text for a record: two-space pretty print, keys in table order, no final newline.
std::string settings_file_text(const Settings& settings);
util::json::OJson settings_to_json(const Settings& settings);

// settings.json text -> the record, or the defaults when anything about it is wrong.
Settings settings_from_file_text(std::string_view text);

// The path of settings.json, or none when the configuration folder cannot be determined.
std::optional<std::filesystem::path> settings_path(AppHandle& app);
// Never fails: defaults on any problem.
Settings load_settings(AppHandle& app);
// A copy of the current record (the defaults when no State is registered yet).
Settings snapshot_settings(AppHandle& app);

// Command bodies. get_settings answers the JSON text of the record with launchAtLogin taken from
// the launch-at-login entry. set_settings saves a record read by `read_settings`.
std::string get_settings(AppHandle& app);
std::expected<void, std::string> set_settings(AppHandle& app, Settings settings);

// Web-source ids the program knows, in order.
inline constexpr std::string_view kWebSources[] = {"google", "fontshare", "fontsquirrel"};

}  // namespace glyphbarn_lib::settings
