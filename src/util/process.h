#pragma once
// Running other programs: posix_spawnp with an argument vector, never a shell.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace glyphbarn_lib::util {

struct ProcessResult {
  int exit_code = 0;  // the exit status, or 128 + signal number when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
};

struct StartFailure {
  std::string text;  // the operating system's error text (os_error_text), or "argument holds a NUL byte"
};

struct ProcessOptions {
  // Kill the program and fail with "timed out" when it runs longer. Absent: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> cwd;
};

// Runs argv[0] (looked up on PATH) with standard input on /dev/null, reading standard output
// and standard error together so neither pipe can fill up; SIGPIPE is reset to its default in
// the child. A program that cannot be started (missing, not executable) gives a StartFailure,
// distinct from a non-zero exit. An argument holding NUL is refused before anything starts.
std::expected<ProcessResult, StartFailure> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options = {});

// Starts a program detached (its own session, standard streams on /dev/null, no other
// descriptor inherited) and does not wait for it. Fails only when it cannot be started.
std::expected<void, StartFailure> spawn_detached(const std::vector<std::string>& argv);

// A program started by spawn_reporting: its process id, to be waited for by the caller, and the
// read end (close-on-exec, non-blocking) of the pipe whose write end the program holds.
struct ReportingProcess {
  int pid = -1;
  int report = -1;
};

// Starts a program detached like spawn_detached, with one more descriptor: the write end of a
// pipe, whose number the program finds in the environment variable `variable` (replacing any
// value of it there). The caller owns the read end and collects the exit status (waitpid).
std::expected<ReportingProcess, StartFailure> spawn_reporting(const std::vector<std::string>& argv,
                                                              const std::string& variable);

// Starts a program detached like spawn_detached, with its standard error read, and waits up to
// `wait` for it to end: a program that ended gives its exit code and standard error (`out`
// stays empty); one still running gives none and is left running (its standard error drained
// and its status collected in the background). For openers that either fail at once or hand
// over to a program that runs on.
std::expected<std::optional<ProcessResult>, StartFailure> spawn_watched(const std::vector<std::string>& argv,
                                                                        std::chrono::milliseconds wait);

// Keeps the environment variable `name` from every program started through these calls and
// from `child_environment`: for settings the application makes in its own environment for
// itself and the web engine's processes, which the programs it opens for the user must not get.
// Call before other threads run.
void withhold_from_children(std::string name);

// The environment a started program gets: this process's, less the withheld variables. The
// pointers are those of `environ`, valid until the environment changes; null-terminated.
std::vector<char*> child_environment();

}  // namespace glyphbarn_lib::util
