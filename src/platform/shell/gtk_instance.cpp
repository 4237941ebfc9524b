// Single instance and restart: a second launch hands its paths to the running instance and
// ends; a restart runs the steps registered for it and replaces the process with the
// executable captured at start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/launch_arguments.h"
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

namespace {

// Hands the arguments that name existing paths to the primary instance of `app`, which is
// registered and remote.
std::size_t forward_paths(GApplication* app) {
  std::vector<GFile*> files;
  const auto& args = launch_arguments();
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::error_code ec;
    if (!fs::exists(args[i], ec)) continue;
    auto absolute = fs::absolute(args[i], ec);
    if (ec) continue;
    files.push_back(g_file_new_for_path(absolute.c_str()));
  }
  if (files.empty())
    g_application_activate(app);
  else
    g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
  const std::size_t handed = files.size();
  for (auto* f : files) g_object_unref(f);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return handed;
}

[[noreturn]] void end_handed_over() {
  // No start failure: the program that started this one waits for the running one instead.
  util::close_start_report();
  log::flush_all();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

// A second launch: hand the arguments that name existing paths to the running instance.
void GtkShell::forward_to_primary() {
  const std::size_t handed = forward_paths(G_APPLICATION(app_));
  shell_logger()->info("handed {} path(s) to the running instance", handed);
  end_handed_over();
}

void hand_over_to_running_instance(const std::string& identifier) {
  // A plain application object: registering needs no display, and this process never becomes
  // the window's.
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (app && g_application_register(app, nullptr, &error) && g_application_get_is_remote(app)) {
    const std::size_t handed = forward_paths(app);
    shell_logger()->info("handed {} path(s) to the running instance", handed);
    end_handed_over();
  }
  // No session bus, or the running application is not on this one.
  shell_logger()->info("no running instance on the session bus: {}", error ? error->message : "not registered there");
  g_clear_error(&error);
  std::fprintf(stderr, "Glyphbarn is already running.\n");
  end_handed_over();
}

void require_display() {
  if (gtk_init_check(nullptr, nullptr)) return;
  // Without a display GTK would end the process with its own terse line later: say it in words.
  const std::string text = util::no_display_text(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  std::fprintf(stderr, "%s\n", text.c_str());
  util::report_start_failure(text);
  log::flush_all();
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace glyphbarn_lib::platform
