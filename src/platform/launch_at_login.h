#pragma once
// Launch at login: a freedesktop autostart entry ($XDG_CONFIG_HOME/autostart/Glyphbarn.desktop)
// that starts our executable without arguments. Registered in the application handle's registry
// as `LaunchAtLogin`, so tests inject a fake; `launch_at_login(app)` falls back to the real
// entry for the running executable.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

// The autostart file: enabled while it exists and says neither Hidden=true nor
// X-GNOME-Autostart-enabled=false. With a data folder, enabling it also keeps the application
// icon there (kept_icon_file) and names that file in Icon=; an icon that cannot be written
// leaves the line out rather than the entry.
class AutostartEntry : public LaunchAtLogin {
 public:
  AutostartEntry(std::filesystem::path file, std::string executable, std::filesystem::path data_dir = {})
      : file_(std::move(file)), executable_(std::move(executable)), data_dir_(std::move(data_dir)) {}
  // $XDG_CONFIG_HOME/autostart/Glyphbarn.desktop for the canonical path of this process, its
  // icon kept in the application data folder.
  static std::expected<std::unique_ptr<AutostartEntry>, std::string> for_this_process();

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string executable_;
  std::filesystem::path data_dir_;
};

// The Exec= value for a program path: the path in double quotes with `"`, `` ` ``, `$` and `\`
// escaped by a backslash, then every backslash doubled (the string-value rule) and `%` written
// "%%". A path that is not UTF-8 or holds a control character cannot be written.
std::expected<std::string, std::string> desktop_exec_value(std::string_view executable);
// The whole autostart file text; Icon= names `icon` when it is given, a path that is not UTF-8
// or holds a control character is left out.
std::expected<std::string, std::string> autostart_file_text(std::string_view executable,
                                                            const std::filesystem::path& icon = {});

// The registered LaunchAtLogin, else the autostart entry of this process (made on first use).
std::shared_ptr<LaunchAtLogin> launch_at_login(AppHandle& app);

}  // namespace glyphbarn_lib::platform
