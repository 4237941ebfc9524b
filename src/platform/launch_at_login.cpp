/*
 * Manages a desktop-entry file in the XDG autostart folder that starts this executable at login.
 * AutostartEntry::for_this_process locates the file, the executable through /proc/self/exe and the
 * data folder; enable writes the text that autostart_file_text builds, disable deletes the file,
 * and is_enabled reads the file's Hidden and X-GNOME-Autostart-enabled keys. launch_at_login
 * returns the component registered on the app handle, registering one at the first call, or an
 * object whose every call fails when the entry cannot be located.
 */
#include "platform/launch_at_login.h"

#include <glib.h>

#include <optional>
#include <system_error>

#include "core/app_handle.h"
#include "core/paths.h"
#include "platform/app_icons.h"
#include "util/files.h"
#include "util/log.h"
#include "util/unicode.h"

namespace glyphbarn_lib::platform {

// Escapes in two layers: first as a quoted Exec argument (backslash before " ` $ \), then as a
// desktop-entry string value (backslash doubled, % doubled so no field code is read). Example:
// /opt/a$b becomes "/opt/a\$b", then "/opt/a\\$b"; /x%y becomes "/x%%y".
std::expected<std::string, std::string> desktop_exec_value(std::string_view executable) {
  if (!util::unicode::is_valid_utf8(executable))
    return std::unexpected(std::string("the executable path is not valid UTF-8"));
  std::string quoted = "\"";
  for (char ch : executable) {
    auto c = static_cast<unsigned char>(ch);
    // A control character, such as a newline, cannot be written into the entry's one-line value.
    if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("the executable path holds a control character"));
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += '"';
  std::string value;
  for (char ch : quoted) {
    if (ch == '\\')
      value += "\\\\";
    else if (ch == '%')
      value += "%%";
    else
      value += ch;
  }
  return value;
}

namespace {

// An absolute path as a desktop entry's string value (backslashes doubled); none for a path
// that is not UTF-8 or holds a control character.
std::optional<std::string> desktop_path_value(std::string_view path) {
  // An empty path gives none, so no Icon line is written.
  if (path.empty() || !util::unicode::is_valid_utf8(path)) return std::nullopt;
  std::string value;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (ch == '\\') value += '\\';
    value += ch;
  }
  return value;
}

}  // namespace

std::expected<std::string, std::string> autostart_file_text(std::string_view executable,
                                                            const std::filesystem::path& icon) {
  auto exec = desktop_exec_value(executable);
  if (!exec) return std::unexpected(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nName=Glyphbarn\nExec=" + *exec + "\n";
  // An icon that cannot be written leaves the Icon line out instead of failing.
  if (auto value = desktop_path_value(icon.native())) text += "Icon=" + *value + "\n";
  return text;
}

std::expected<std::unique_ptr<AutostartEntry>, std::string> AutostartEntry::for_this_process() {
  auto config = xdg_config_home();
  if (!config) return std::unexpected(config.error());
  std::error_code ec;
  // Resolves the link to the executable's real path.
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  // A missing data folder is not fatal: the empty path makes enable skip the icon.
  auto data = app_data_dir();
  return std::make_unique<AutostartEntry>(*config / "autostart" / "Glyphbarn.desktop", exe.string(),
                                          data ? *data : std::filesystem::path());
}

std::expected<bool, std::string> AutostartEntry::is_enabled() {
  std::error_code ec;
  bool exists = std::filesystem::exists(file_, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  if (!exists) return false;
  // The desktop-entry reader decides what the session's autostart sees; a file it cannot read
  // still exists, and the session would at worst skip it.
  GKeyFile* kf = g_key_file_new();
  // Starts true, so a file that cannot be parsed counts as enabled.
  bool enabled = true;
  if (g_key_file_load_from_file(kf, file_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // Returns false for a missing or non-boolean key, leaving *out untouched so its default
    // stands.
    auto flag = [&](const char* key, bool* out) {
      GError* err = nullptr;
      gboolean v = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, key, &err);
      if (err) {
        g_error_free(err);
        return false;
      }
      *out = v;
      return true;
    };
    bool hidden = false, autostart = true;
    if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, &hidden) && hidden) enabled = false;
    if (flag("X-GNOME-Autostart-enabled", &autostart) && !autostart) enabled = false;
  }
  g_key_file_free(kf);
  return enabled;
}

std::expected<void, std::string> AutostartEntry::enable() {
  std::filesystem::path icon;
  if (!data_dir_.empty()) {
    if (auto kept = kept_icon_file(data_dir_))
      icon = *kept;
    else
      log::get()->warn("the login entry goes without its icon: {}", kept.error());
  }
  auto text = autostart_file_text(executable_, icon);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  // Written whole with mode 0644, so a reader never sees a partial entry.
  return util::atomic_write(file_, *text, 0644);
}

std::expected<void, std::string> AutostartEntry::disable() {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(file_, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return {};
}

std::shared_ptr<LaunchAtLogin> launch_at_login(AppHandle& app) {
  // Reuses the registered component, so every caller shares one object.
  if (auto registered = app.try_state<LaunchAtLogin>()) return registered;
  auto entry = AutostartEntry::for_this_process();
  if (!entry) {
    // No home folder: a component whose every call fails with that reason.
    struct Unavailable : LaunchAtLogin {
      std::string why;
      explicit Unavailable(std::string w) : why(std::move(w)) {}
      std::expected<bool, std::string> is_enabled() override { return std::unexpected(why); }
      std::expected<void, std::string> enable() override { return std::unexpected(why); }
      std::expected<void, std::string> disable() override { return std::unexpected(why); }
    };
    // Not registered on the handle, so a later call tries to locate the entry again.
    return std::make_shared<Unavailable>(entry.error());
  }
  std::shared_ptr<LaunchAtLogin> made = std::move(*entry);
  app.manage<LaunchAtLogin>(made);
  return app.state<LaunchAtLogin>();
}

}  // namespace glyphbarn_lib::platform
