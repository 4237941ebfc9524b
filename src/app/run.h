#pragma once
// The window application's entry and its handler of the shell's application events.
#include <string>
#include <vector>

namespace glyphbarn_lib {
class AppHandle;
}
namespace glyphbarn_lib::platform {
struct RunEvent;
}

namespace glyphbarn_lib {

// The application's entry: configures logging, builds the shell, runs the event loop on the
// main thread. Never returns.
[[noreturn]] void run(int argc, char** argv);

// The program's handler of the shell's application events (main thread, in order): the exit
// of the application and files opened with the running application; every other event is
// ignored.
void handle_run_event(AppHandle& app, const platform::RunEvent& event);

// The local paths of opened URLs, in order: a file URL with an empty or "localhost" host
// gives its percent-decoded path; any other URL is skipped.
std::vector<std::string> opened_paths(const std::vector<std::string>& urls);

}  // namespace glyphbarn_lib
