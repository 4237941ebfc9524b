#pragma once
// The window's services that commands use, registered on the application handle by type by the
// shell. Commands reach the window through this interface only.
#include <expected>
#include <functional>
#include <string>

namespace glyphbarn_lib::platform {

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Opens the print dialog for the window "main"; an error text when there is no window.
  virtual std::expected<void, std::string> print_window() = 0;
  // Closes the session-bus connection and runs the registered before-restart steps, then
  // replaces the process with the executable captured at start. Returns only on failure.
  virtual std::string restart() = 0;
  // Steps to run before a restart (release a lock, close a socket). Any thread.
  virtual void on_before_restart(std::function<void()> step) = 0;
  // Ends the event loop (the exit handling runs). Any thread.
  virtual void quit() = 0;
};

}  // namespace glyphbarn_lib::platform
