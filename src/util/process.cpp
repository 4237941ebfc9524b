#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "util/files.h"

extern char** environ;

namespace glyphbarn_lib::util {
namespace {

// Filled before other threads run, read only afterwards.
std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}

class Pipe {
 public:
  Pipe() {
    // Close-on-exec from the start: no other thread's child can inherit our ends.
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // The read end, no longer closed by this object.
  int release_read() {
    int fd = fds_[0];
    fds_[0] = -1;
    return fd;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with default SIGPIPE handling (we ignore it) and no blocked signals.
  // Returns an error number, 0 on success.
  int signals(short extra_flags) {
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    int rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attr,
                                    static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
    return rc;
  }
};

std::optional<StartFailure> check_argv(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return StartFailure{"no program given"};
  for (const auto& arg : argv)
    if (arg.find('\0') != std::string::npos) return StartFailure{"argument holds a NUL byte"};
  return std::nullopt;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// A wait status as a shell gives it: the exit code, or 128 + the signal that ended the program.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// Starts `argv` (searched on PATH) with the set-up's file actions and attributes: its process id.
// posix_spawnp returns the error number (the exec failure of the child included); errno is not set.
std::expected<pid_t, StartFailure> start(const std::vector<std::string>& argv, const SpawnSetup& setup) {
  auto args = c_argv(argv);
  pid_t pid = -1;
  auto env = child_environment();
  int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});
  return pid;
}

}  // namespace

void withhold_from_children(std::string name) {
  for (const auto& n : withheld())
    if (n == name) return;
  withheld().push_back(std::move(name));
}

std::vector<char*> child_environment() {
  std::vector<char*> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool kept = true;
    for (const auto& n : withheld()) kept = kept && name != n;
    if (kept) out.push_back(*e);
  }
  out.push_back(nullptr);
  return out;
}

std::expected<ProcessResult, StartFailure> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options) {
  if (auto bad = check_argv(argv)) return std::unexpected(*bad);

  Pipe out, err;
  if (!out.ok() || !err.ok()) return std::unexpected(StartFailure{os_error_text(errno)});

  SpawnSetup setup;
  // With a time limit the program gets its own process group, so the kill reaches its children.
  int rc = setup.signals(options.timeout ? POSIX_SPAWN_SETPGROUP : 0);
  if (rc == 0 && options.timeout) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out.write_end(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err.write_end(), 2);
  if (rc == 0 && options.cwd) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});

  auto started = start(argv, setup);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  out.close_write();
  err.close_write();

  ProcessResult result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  bool timed_out = false;
  char buf[65536];
  while (out.read_end() >= 0 || err.read_end() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Pipe* pipes[2];
    std::string* sinks[2];
    if (out.read_end() >= 0) {
      fds[n] = {out.read_end(), POLLIN, 0};
      pipes[n] = &out;
      sinks[n++] = &result.out;
    }
    if (err.read_end() >= 0) {
      fds[n] = {err.read_end(), POLLIN, 0};
      pipes[n] = &err;
      sinks[n++] = &result.err;
    }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count() + 1, 1 << 30));
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0)
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        pipes[i]->close_read();
    }
  }
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return std::unexpected(StartFailure{"timed out"});
  }
  result.exit_code = wait_for(pid);
  return result;
}

std::expected<void, StartFailure> spawn_detached(const std::vector<std::string>& argv) {
  if (auto bad = check_argv(argv)) return std::unexpected(*bad);
  SpawnSetup setup;
  int rc = setup.signals(POSIX_SPAWN_SETSID);
  for (int fd = 0; rc == 0 && fd <= 2; ++fd)
    rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing else of ours either: a descriptor that is not close-on-exec (a pipe or socket our own
  // caller handed us) must not stay open for as long as the detached program lives.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});
  auto started = start(argv, setup);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  // Nobody waits for the program's result, but its exit status must still be collected.
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

std::expected<ReportingProcess, StartFailure> spawn_reporting(const std::vector<std::string>& argv,
                                                              const std::string& variable) {
  if (auto bad = check_argv(argv)) return std::unexpected(*bad);
  if (variable.empty() || variable.find('=') != std::string::npos || variable.find('\0') != std::string::npos)
    return std::unexpected(StartFailure{"not a variable name"});
  Pipe report;
  if (!report.ok()) return std::unexpected(StartFailure{os_error_text(errno)});
  constexpr int kChildFd = 3;
  SpawnSetup setup;
  int rc = setup.signals(POSIX_SPAWN_SETSID);
  for (int fd = 0; rc == 0 && fd <= 2; ++fd)
    rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A write end that already is descriptor 3 would keep its close-on-exec flag through dup2.
  int write_end = report.write_end();
  UniqueFd moved;
  if (rc == 0 && write_end == kChildFd) {
    moved = UniqueFd(::fcntl(write_end, F_DUPFD_CLOEXEC, kChildFd + 1));
    if (moved.get() < 0) return std::unexpected(StartFailure{os_error_text(errno)});
    write_end = moved.get();
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, write_end, kChildFd);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, kChildFd + 1);
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});

  const std::string entry = variable + "=" + std::to_string(kChildFd);
  std::vector<char*> env;
  for (char* e : child_environment()) {
    if (e == nullptr) break;
    std::string_view item(e);
    if (item.starts_with(variable) && item.size() > variable.size() && item[variable.size()] == '=') continue;
    env.push_back(e);
  }
  env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  auto args = c_argv(argv);
  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});
  report.close_write();
  const int read_end = report.release_read();
  ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);
  return ReportingProcess{pid, read_end};
}

std::expected<std::optional<ProcessResult>, StartFailure> spawn_watched(const std::vector<std::string>& argv,
                                                                        std::chrono::milliseconds wait) {
  if (auto bad = check_argv(argv)) return std::unexpected(*bad);
  Pipe err;
  if (!err.ok()) return std::unexpected(StartFailure{os_error_text(errno)});
  SpawnSetup setup;
  int rc = setup.signals(POSIX_SPAWN_SETSID);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err.write_end(), 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc != 0) return std::unexpected(StartFailure{os_error_text(rc)});
  auto started = start(argv, setup);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  err.close_write();

  // Kept small: only the reason of a failure is wanted.
  constexpr std::size_t kKeep = 16 * 1024;
  std::string text;
  char buf[4096];
  auto drain = [&](int timeout_ms) {
    while (err.read_end() >= 0) {
      pollfd fd{err.read_end(), POLLIN, 0};
      int ready = ::poll(&fd, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      ssize_t got = ::read(err.read_end(), buf, sizeof buf);
      if (got > 0) {
        if (text.size() < kKeep) text.append(buf, std::min(static_cast<std::size_t>(got), kKeep - text.size()));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        err.close_read();
      }
      timeout_ms = 0;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      drain(0);  // what it wrote before it ended; a program it started may hold the pipe on
      ProcessResult result;
      result.exit_code = exit_code_of(status);
      result.err = std::move(text);
      return result;
    }
    if (done < 0 && errno != EINTR) return std::optional<ProcessResult>();  // collected elsewhere
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int step = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 20));
    if (err.read_end() >= 0)
      drain(step);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
  // Still running: its standard error stays open (a closed one could end it with SIGPIPE) and
  // is read to its end, then the status is collected.
  std::thread([pid, fd = err.release_read()] {
    char sink[4096];
    while (fd >= 0) {
      ssize_t got = ::read(fd, sink, sizeof sink);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      ::close(fd);
      break;
    }
    wait_for(pid);
  }).detach();
  return std::optional<ProcessResult>();
}

}  // namespace glyphbarn_lib::util
