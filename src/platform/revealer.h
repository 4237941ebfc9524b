#pragma once
// Showing a file or folder selected in the file manager. The Linux layer asks the desktop's
// file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) and, when none answers,
// opens the parent folder with xdg-open; when that fails too, the caller gets the reason. It
// waits for both, so it runs off the main thread. Tests register a recording revealer on the
// application handle.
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
  // Shows `absolute_path` selected. The error says why nothing could show it.
  virtual std::expected<void, std::string> reveal(const std::string& absolute_path) = 0;
};

class LinuxRevealer : public Revealer {
 public:
  explicit LinuxRevealer(util::Env& env = system_env()) : env_(env) {}
  std::expected<void, std::string> reveal(const std::string& absolute_path) override;

 private:
  util::Env& env_;
};

// Opens the folder that holds `absolute_path` with `xdg-open`, detached: an error when it cannot
// be started or exits with a failure within a short wait (one still running has handed over).
std::expected<void, std::string> open_parent_folder(const std::string& absolute_path, util::Env& env = system_env());

// The revealer registered on `app`; a LinuxRevealer when none is.
std::shared_ptr<Revealer> revealer_of(AppHandle& app);

}  // namespace glyphbarn_lib::platform
