/*
 * Converts the settings record to and from JSON and reads and saves settings.json. The table kKeys
 * gives each field a fixed index, and read_field uses that index both for object keys and for
 * array positions. Loading never fails: invalid UTF-8, bad JSON, a wrong shape, a missing folder
 * or an unreadable file all give the defaults. Saving runs in a fixed order: unknown web sources
 * are dropped, the login entry is switched, the file is written atomically, and only then are the
 * auto-activate flag and State updated.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "autoactivate/enabled_flag.h"
#include "core/app_handle.h"
#include "core/paths.h"
#include "platform/launch_at_login.h"
#include "platform/system_env.h"
#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::settings {

namespace json = util::json;

namespace {

// The order here must match the `fields` array in read_field and the positional array form. For
// example, "mcp" sits at index 2 and so sets s.mcp, and index 5 is webSources.
constexpr std::array<std::string_view, 8> kKeys = {"autoActivate",   "autoUpdate", "mcp",       "keepActiveOnQuit",
                                                   "foldersInPlace", "webSources", "onboarded", "launchAtLogin"};

// A settings file larger than this is not a settings file.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

// `index` must be below 8. Callers guarantee this, either through a find in kKeys or through the
// array length check.
std::expected<void, std::string> read_field(Settings& s, std::size_t index, const json::Json& v) {
  if (index == 5) {
    auto list = json::read_string_list(v);
    if (!list) return std::unexpected(list.error());
    s.web_sources = std::move(*list);
    return {};
  }
  auto b = json::read_bool(v);
  if (!b) return std::unexpected(b.error());
  // Slot 5 is null, but the web-sources branch returns before this point, so the null slot is
  // never dereferenced.
  bool* fields[8] = {&s.auto_activate,    &s.auto_update, &s.mcp,       &s.keep_active_on_quit,
                     &s.folders_in_place, nullptr,        &s.onboarded, &s.launch_at_login};
  *fields[index] = *b;
  return {};
}

}  // namespace

Settings default_settings() { return Settings{}; }

std::expected<Settings, std::string> read_settings(const json::Json& value) {
  Settings s;
  // Fields whose keys are absent keep the defaults from `s`.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto pos = std::find(kKeys.begin(), kKeys.end(), it.key());
      if (pos == kKeys.end()) continue;  // unknown keys are skipped
      if (auto r = read_field(s, static_cast<std::size_t>(pos - kKeys.begin()), it.value()); !r)
        return std::unexpected(r.error());
    }
    return s;
  }
  if (value.is_array()) {
    // A 3-element array sets autoActivate, autoUpdate and mcp and leaves the rest at their
    // defaults. A 9-element array is refused.
    if (value.size() > kKeys.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = read_field(s, i, value[i]); !r) return std::unexpected(r.error());
    return s;
  }
  return std::unexpected("invalid type: " + json::describe(value) + ", expected struct Settings");
}

json::OJson settings_to_json(const Settings& s) {
  json::OJson o = json::OJson::object();
  o["autoActivate"] = s.auto_activate;
  o["autoUpdate"] = s.auto_update;
  o["mcp"] = s.mcp;
  o["keepActiveOnQuit"] = s.keep_active_on_quit;
  o["foldersInPlace"] = s.folders_in_place;
  // Set to an explicit empty array first, so an empty source list still writes as [].
  o["webSources"] = json::OJson::array();
  for (const auto& id : s.web_sources) o["webSources"].push_back(id);
  o["onboarded"] = s.onboarded;
  o["launchAtLogin"] = s.launch_at_login;
  return o;
}

std::string settings_file_text(const Settings& s) { return json::dump(settings_to_json(s), 2); }

Settings settings_from_file_text(std::string_view text) {
  // Text that is not valid UTF-8 is not parsed at all and gives the defaults.
  if (!util::unicode::is_valid_utf8(text)) return default_settings();
  auto parsed = json::parse_strict(text);  // refuses a BOM, trailing text and repeated keys
  if (!parsed) return default_settings();
  auto s = read_settings(*parsed);
  return s ? *s : default_settings();
}

std::optional<std::filesystem::path> settings_path(AppHandle&) {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

Settings load_settings(AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return default_settings();
  // A missing, unreadable or larger-than-1-MiB file gives the defaults.
  auto text = util::read_regular_file(*path, kMaxFileBytes);
  if (!text) return default_settings();
  return settings_from_file_text(*text);
}

Settings snapshot_settings(AppHandle& app) {
  if (auto state = app.try_state<State>()) return state->snapshot();
  return default_settings();
}

std::string get_settings(AppHandle& app) {
  Settings s = snapshot_settings(app);
  // The launch-at-login value reported comes from the system entry, not the stored field. An
  // unknown state reads as false.
  auto enabled = platform::launch_at_login(app)->is_enabled();
  s.launch_at_login = enabled.value_or(false);
  return json::dump(settings_to_json(s));
}

std::expected<void, std::string> set_settings(AppHandle& app, Settings s) {
  // Ids not in kWebSources are dropped, so ["google","x"] becomes ["google"]. Duplicate known ids
  // are kept.
  std::erase_if(s.web_sources, [](const std::string& id) {
    return std::find(std::begin(kWebSources), std::end(kWebSources), id) == std::end(kWebSources);
  });

  // The login entry is switched before the save, as the page expects: a failed switch saves nothing.
  auto login = platform::launch_at_login(app);
  // An unknown state counts as disabled, so asking for false in that case calls nothing.
  bool enabled = login->is_enabled().value_or(false);
  if (enabled != s.launch_at_login) {
    auto changed = s.launch_at_login ? login->enable() : login->disable();
    if (!changed) return std::unexpected("Couldn't change the login item: " + changed.error());
  }

  // When no config folder can be found, the login entry may already have been switched even though
  // nothing is saved.
  auto path = settings_path(app);
  if (!path) return std::unexpected(std::string("no config dir"));
  // The config folder and the file are the user's alone when this creates them (the XDG
  // convention); existing ones keep their modes.
  if (int e = platform::env_of(app).create_folders(path->parent_path(), 0700); e != 0)
    return std::unexpected(util::os_error_text(e));
  // Replaced atomically: a crash or a full disk never leaves a broken file behind.
  if (auto written = util::atomic_write(*path, settings_file_text(s), 0600); !written)
    return std::unexpected(written.error());

  // The in-memory flag and State change only after the file is written, so memory never shows a
  // record that failed to save.
  if (auto flag = app.try_state<autoactivate::EnabledFlag>()) flag->on.store(s.auto_activate);
  if (auto state = app.try_state<State>()) state->replace(std::move(s));
  return {};
}

}  // namespace glyphbarn_lib::settings
