// `glyphbarn`: the command-line client, or the application. The window lives in its own
// executable beside this one (glyphbarn-app), so the command-line verbs and `help` start without
// loading the window toolkit and the web engine.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance_lock.h"
#include "mcp/cli.h"
#include "util/app_start.h"

namespace {

// The window application's executable: glyphbarn-app in this executable's own folder.
std::string window_app_path() {
  std::string self(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "glyphbarn-app";
  self.resize(static_cast<std::size_t>(n));
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "glyphbarn-app";
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe (a client that went away, a spawned program that quit) is an error of the
  // write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto code = glyphbarn_lib::mcp::run_cli(argc, argv)) return *code;

  // The library's lock as soon as a start can take it without writing anything (the window
  // program takes a while to load): a command-line client finds this start from here on. The
  // application keeps it; a start without a display ends, and the kernel lets go of it.
  if (glyphbarn_lib::util::display_named()) (void)glyphbarn_lib::take_existing_instance_lock();
  glyphbarn_lib::hand_on_instance_lock();

  // Same process, same arguments: the application replaces this image.
  const std::string app = window_app_path();
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  args[0] = const_cast<char*>(app.c_str());
  ::execv(app.c_str(), args.data());
  const std::string reason = "can't start " + app + ": " + std::strerror(errno);
  std::fprintf(stderr, "%s\n", reason.c_str());
  glyphbarn_lib::util::take_start_report();
  glyphbarn_lib::util::report_start_failure(reason);
  return 1;
}
