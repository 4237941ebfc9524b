// The display, and the restart: a restart runs the steps registered for it and replaces the
// process with the executable captured at start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/shell/gtk_shell.h"
#include "util/app_start.h"
#include "util/process.h"

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

std::string executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string GtkShell::restart() {
  if (exe_path_.empty()) return "the executable's path is not known";
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(restart_mutex_);
    steps = before_restart_;
  }
  for (auto& step : steps) run_guarded("before restart", step);
  if (app_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
  log::flush_all();
  std::fflush(nullptr);
  // Nothing this process opened may leak into the new one.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  char* argv[] = {const_cast<char*>(exe_path_.c_str()), nullptr};
  // The new process decides its raster mode afresh: none of the settings made for this one.
  auto env = util::child_environment();
  execve(exe_path_.c_str(), argv, env.data());
  const int err = errno;
  return std::string("restart failed: ") + g_strerror(err);
}

void GtkShell::on_before_restart(std::function<void()> step) {
  std::lock_guard lock(restart_mutex_);
  before_restart_.push_back(std::move(step));
}

bool open_display() {
  if (gdk_display_get_default()) return true;
  // The display alone, without the rest of the toolkit (its accessibility bridge can take a
  // while): the toolkit's start later keeps this display as its own.
  return gdk_display_open(nullptr) != nullptr;
}

void end_without_display() {
  // Without a display GTK would end the process with its own terse line later: say it in words.
  const std::string text = util::no_display_text(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  std::fprintf(stderr, "%s\n", text.c_str());
  util::report_start_failure(text);
  log::flush_all();
  std::fflush(nullptr);
  _exit(1);
}

void require_display() {
  if (!gtk_init_check(nullptr, nullptr)) end_without_display();
}

}  // namespace glyphbarn_lib::platform
