#pragma once
// The executable's entry: the command-line client (verbs, --mcp, help) or the application.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instance_lock.h"

namespace glyphbarn_lib::mcp {

// "usage: glyphbarn search <text> | activate <family>… | ..." without the line break.
extern const char* const kUsage;

// The line that `help` and `--help` print after the usage line, without the line break.
extern const char* const kUsageNote;

// Asked between connection attempts about the application the client started: the
// application's own reason as soon as it has reported one (it may go on showing it in a dialog);
// none while it starts, or when it ended after handing over to an instance already running
// (whose socket may yet come).
using StartWatch = std::function<std::optional<std::string>()>;

// What the client does besides talking to the socket, so tests can replace it.
struct CliHooks {
  // Hands over to the application (the caller starts it with the process arguments).
  std::function<void()> run;
  // Starts the application in the background; a failure is ignored. Gives the watch of the
  // started process (an empty function when there is nothing to watch).
  std::function<StartWatch()> launch;
  // Waits between two connection attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Whether an application is starting or running for this library, and the reason its start
  // failed when it shows one; unset counts as none.
  std::function<RunningInstance()> running;
  // The client's standard streams.
  int in = 0;
  int out = 1;
  int err = 2;
};

// The hooks of the real process: `run` does nothing (the caller starts the application),
// `launch` starts this executable detached and watches it through its start report (see
// util/app_start.h), `sleep` sleeps through signals, `running` looks at the library's lock.
CliHooks real_cli_hooks();

// Handles the process arguments (argv[0] included). Every client road flushes standard output
// and ends the process with its exit code; returns none when the arguments ask for the
// application (the caller starts it with the same arguments).
std::optional<int> run_cli(int argc, char** argv);

// The same decision on the arguments after the program's name: the exit code of a client road,
// or none once `hooks.run` has been called.
std::optional<int> run_cli(std::span<const std::string> args, const CliHooks& hooks);

// `operand` made absolute against `folder` without looking at the file system: an absolute
// operand, an empty one, or any operand when `folder` is not absolute, stays as it is; "." and
// empty components of the operand are dropped, ".." kept (a link may stand before it).
std::string absolute_operand(const std::string& operand, const std::string& folder);

// A connected socket, or why there is none: the started application's own reason when it
// ended without serving, none when it did not answer in time.
using Connection = std::expected<int, std::optional<std::string>>;

// A connected socket to the running application, starting it (`hooks.launch`) and waiting up to
// 50 × 200 ms when it does not answer; the wait ends early when the started application ends
// with a reason.
Connection connect_or_launch_app(const CliHooks& hooks);

// The --mcp road: copies standard input to the socket and the socket to standard output, bytes
// unchanged, until the server closes the connection. Takes ownership of `socket`; returns the
// exit code.
int relay_stdio(int socket, const CliHooks& hooks);

// Body of the relay's second thread: pumps `in` into `socket` (a duplicate it owns), then shuts
// the socket's sending direction and closes the duplicate.
void stdin_pump_thread(int socket, int in = 0);

// Copies `in` to `socket` in pieces of at most 8,192 bytes, each written whole, until end of
// input (a closed `in` counts as one) or a failure.
void pump_stdin_to_socket(int in, int socket);

}  // namespace glyphbarn_lib::mcp
