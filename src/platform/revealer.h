#pragma once
// Showing a file or folder selected in the file manager. The Linux layer asks the desktop's
// file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) without waiting for it and
// falls back to opening the parent folder with xdg-open. Tests register a recording revealer
// on the application handle.
#include <expected>
#include <memory>
#include <string>

#include "platform/system_env.h"
#include "util/env.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::platform {

class Revealer {
 public:
  virtual ~Revealer() = default;
  // Shows `absolute_path` selected; returns at once. The error is the text of a program that
  // could not be started; a file manager that fails later is only logged.
  virtual std::expected<void, std::string> reveal(const std::string& absolute_path) = 0;
};

class LinuxRevealer : public Revealer {
 public:
  explicit LinuxRevealer(util::Env& env = system_env()) : env_(env) {}
  std::expected<void, std::string> reveal(const std::string& absolute_path) override;

 private:
  util::Env& env_;
};

// Starts `xdg-open` on the folder that holds `absolute_path`, detached.
std::expected<void, std::string> open_parent_folder(const std::string& absolute_path, util::Env& env = system_env());

// The revealer registered on `app`; a LinuxRevealer when none is.
std::shared_ptr<Revealer> revealer_of(AppHandle& app);

}  // namespace glyphbarn_lib::platform
