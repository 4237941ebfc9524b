#include "mcp/cli.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "mcp/socket.h"
#include "util/app_start.h"
#include "util/files.h"
#include "util/json.h"
#include "util/process.h"
#include "util/unicode.h"

namespace glyphbarn_lib::mcp {

const char* const kUsage =
    "usage: glyphbarn search <text> | activate <family>\u2026 | deactivate <family>\u2026 | "
    "check <document> | similar <family> | --mcp";

const char* const kUsageNote = "With no verb, glyphbarn opens the Glyphbarn window.";

namespace {

namespace json = util::json;

constexpr std::size_t kPiece = 8192;
constexpr int kConnectAttempts = 50;
constexpr std::chrono::milliseconds kConnectPause{200};

// One line and its "\n", or what came before the end of the stream (empty when nothing did).
// None when reading fails or the line is not valid UTF-8 (checked on the whole line, since a
// character may span two reads).
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[kPiece];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (auto end = got.find('\n'); end != std::string_view::npos) {
      line.append(got.substr(0, end + 1));
      break;
    }
    line.append(got);
  }
  if (!util::unicode::is_valid_utf8(line)) return std::nullopt;
  return line;
}

// The process's working folder as the system reports it; empty when it cannot (a folder that
// was removed, a path too long) or when its path is no valid UTF-8 (the request could not carry
// it unchanged).
std::string working_folder() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  if (ec || !util::unicode::is_valid_utf8(here.native())) return {};
  return here.string();
}

struct VerbCall {
  const char* tool;
  json::Json arguments;
};

std::string joined(std::span<const std::string> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// The tool and arguments of a verb whose operands fit; none for anything that starts the
// application instead.
std::optional<VerbCall> verb_call(std::string_view verb, std::span<const std::string> operands) {
  if (verb == "activate" || verb == "deactivate") {
    if (operands.empty()) return std::nullopt;
    json::Json families = json::Json::array();
    for (const auto& name : operands) families.push_back(name);
    return VerbCall{verb == "activate" ? "activate_fonts" : "deactivate_fonts", {{"families", std::move(families)}}};
  }
  if (verb == "search") return VerbCall{"search_fonts", {{"query", joined(operands)}}};
  if (verb == "check" && operands.size() == 1) {
    // The application takes absolute paths only; a user at a shell means the working folder.
    return VerbCall{"check_document_fonts", {{"path", absolute_operand(operands[0], working_folder())}}};
  }
  if (verb == "similar" && !operands.empty()) return VerbCall{"similar_fonts", {{"family", joined(operands)}}};
  return std::nullopt;
}

// The tool's text from a reply line, and whether it reports a failure.
std::pair<std::string, bool> reply_text(std::string_view line) {
  json::ParseOptions options;
  options.reject_duplicate_keys = false;
  auto reply = json::parse_strict(line, options);
  std::string text = "no answer";
  bool is_error = false;
  if (!reply || !reply->is_object()) return {text, is_error};
  auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) return {text, is_error};
  if (auto content = result->find("content"); content != result->end() && content->is_array() && !content->empty()) {
    const auto& first = content->front();
    if (first.is_object()) {
      if (auto t = first.find("text"); t != first.end())
        if (auto s = json::read_string(*t)) text = std::move(*s);
    }
  }
  // Only the value true counts; "true" as a text does not.
  if (auto flag = result->find("isError"); flag != result->end()) is_error = json::read_bool(*flag).value_or(false);
  return {text, is_error};
}

// Whether what came before the connection closed holds no reply: nothing, or the start of a
// line that is no JSON object.
bool closed_without_reply(std::string_view line) {
  if (line.ends_with('\n')) return false;
  json::ParseOptions options;
  options.reject_duplicate_keys = false;
  auto reply = json::parse_strict(line, options);
  return !reply || !reply->is_object();
}

// The running application's failed start as the client says it.
std::optional<std::string> failure_of(const RunningInstance& other) {
  if (!other.reason) return std::nullopt;
  return util::start_report_line(*other.reason);
}

RunningInstance look_for_other(const CliHooks& hooks) { return hooks.running ? hooks.running() : RunningInstance{}; }

// Tries the socket after each of up to 50 pauses of 200 ms. Starts the application first unless
// one is already starting or running for this library (`other`), or later once that one has
// gone without serving. Stops early with a reason: the started application's, once it reports
// one, or the one a running application reports after its start failed.
Connection launch_and_connect(const CliHooks& hooks, const SocketLocation& location, const RunningInstance& other) {
  if (auto failed = failure_of(other)) return std::unexpected(std::move(failed));
  StartWatch watch;
  bool launched = false;
  auto launch = [&] {
    launched = true;
    watch = hooks.launch();
  };
  if (!other.held) launch();
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    hooks.sleep(kConnectPause);
    if (auto fd = connect_socket(location)) return *fd;
    if (watch) {
      if (auto reason = watch()) return std::unexpected(std::move(reason));
    }
    if (!hooks.running) continue;
    const RunningInstance now = hooks.running();
    if (auto failed = failure_of(now)) return std::unexpected(std::move(failed));
    if (!now.held && !launched) launch();
  }
  return std::unexpected(std::nullopt);
}

bool display_set() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The application this client started, watched through its start report until it serves or
// ends. Its exit status is collected here, or by a waiting thread once nobody watches any more.
class StartedApp {
 public:
  explicit StartedApp(util::ReportingProcess process) : pid_(process.pid), report_(process.report) {}
  StartedApp(const StartedApp&) = delete;
  StartedApp& operator=(const StartedApp&) = delete;
  ~StartedApp() {
    if (!ended_)
      std::thread([pid = pid_] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
  }

  std::optional<std::string> reason() {
    if (ended_) return std::nullopt;
    read_report();
    // The reason is there as soon as it is written, though the application may go on running
    // (showing it in a dialog) for as long as nobody closes that.
    if (written_.find('\n') != std::string::npos) return util::start_report_line(written_);
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return std::nullopt;
    ended_ = true;
    read_report();  // what it wrote before it ended
    report_.reset();
    // An exit with 0 handed the start over to an instance already running: its socket may come.
    if (done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (auto line = util::start_report_line(written_)) return line;
    if (done == pid_ && WIFEXITED(status))
      return "glyphbarn: the app ended while starting (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
    if (done == pid_ && WIFSIGNALED(status))
      return "glyphbarn: the app ended while starting (signal " + std::to_string(WTERMSIG(status)) + ")";
    return std::nullopt;
  }

 private:
  // Takes what has arrived without waiting; a line is all that is wanted.
  void read_report() {
    char buf[1024];
    while (report_.get() >= 0 && written_.size() < 4096) {
      ssize_t n = ::read(report_.get(), buf, sizeof buf);
      if (n > 0) {
        written_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) report_.reset();
      return;
    }
  }

  pid_t pid_;
  util::UniqueFd report_;
  std::string written_;
  bool ended_ = false;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// A verb's whole road: one request, one reply line, its text printed.
std::optional<int> call_tool(const VerbCall& call, std::span<const std::string> operands, const CliHooks& hooks) {
  // A path converted with replacement characters would name another file: refuse instead.
  for (const auto& operand : operands) {
    if (!util::unicode::is_valid_utf8(operand)) {
      util::write_all(hooks.err, "glyphbarn: arguments must be valid UTF-8\n");
      return 1;
    }
  }
  json::Json request = {{"id", 1},
                        {"jsonrpc", "2.0"},
                        {"method", "tools/call"},
                        {"params", {{"arguments", call.arguments}, {"name", call.tool}}}};
  const std::string line = json::dump(request) + "\n";

  const SocketLocation location = mcp_socket_location();
  std::optional<int> socket;
  if (auto fd = connect_socket(location)) socket = *fd;
  RunningInstance other;
  if (!socket) other = look_for_other(hooks);
  if (!socket && !other.held && hooks.has_display && !hooks.has_display()) {
    // The application could not start its window: say why without starting it.
    util::write_all(hooks.err, util::no_display_text(nullptr, nullptr) + "\n");
    return 1;
  }
  if (!socket) {
    auto started = launch_and_connect(hooks, location, other);
    if (!started) {
      util::write_all(hooks.err, started.error().value_or("glyphbarn: the app isn't running") + "\n");
      return 1;
    }
    socket = *started;
  }
  int writer = ::fcntl(*socket, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) {
    close_fd(*socket);
    hooks.run();
    return std::nullopt;
  }
  if (util::send_all(writer, line) != 0) {
    close_fd(writer);
    close_fd(*socket);
    return 1;
  }
  auto reply = read_line(*socket);
  close_fd(writer);
  close_fd(*socket);
  if (!reply) {
    hooks.run();
    return std::nullopt;
  }
  // The connection closed before a reply came (the application ended, say): a failure, not
  // an answer.
  if (closed_without_reply(*reply)) {
    util::write_all(hooks.err, "no answer\n");
    return 1;
  }
  auto [text, is_error] = reply_text(*reply);
  text.push_back('\n');
  if (is_error) {
    util::write_all(hooks.err, text);
    return 1;
  }
  return util::write_all(hooks.out, text) == 0 ? 0 : 1;
}

void sleep_through_signals(std::chrono::milliseconds pause) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(pause);
  timespec left{static_cast<time_t>(secs.count()), static_cast<long>((pause - secs).count() * 1'000'000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Starts this very executable, with no arguments, as the application in the background: its
// own session, standard streams on /dev/null (it must never hold the relay's standard output),
// the environment unchanged so the display and the XDG folders reach it. The one descriptor it
// gets is its start report, which it closes once it has started.
StartWatch launch_self() {
  std::string self(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return {};
  self.resize(static_cast<std::size_t>(n));
  auto started = util::spawn_reporting({self}, util::kStartReportVariable);
  if (!started) return {};
  auto app = std::make_shared<StartedApp>(*started);
  return [app] { return app->reason(); };
}

}  // namespace

CliHooks real_cli_hooks() {
  CliHooks hooks;
  hooks.run = [] {};
  hooks.launch = launch_self;
  hooks.sleep = sleep_through_signals;
  hooks.has_display = display_set;
  hooks.running = running_instance;
  return hooks;
}

std::string absolute_operand(const std::string& operand, const std::string& folder) {
  if (operand.empty() || operand.front() == '/' || folder.empty() || folder.front() != '/') return operand;
  std::string out = folder;
  std::string_view rest = operand;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

Connection connect_or_launch_app(const CliHooks& hooks) {
  const SocketLocation location = mcp_socket_location();
  if (auto fd = connect_socket(location)) return *fd;
  return launch_and_connect(hooks, location, look_for_other(hooks));
}

void pump_stdin_to_socket(int in, int socket) {
  char buf[kPiece];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of input, a standard input that is not open, or any other failure ends the copy.
    if (n <= 0) return;
    if (util::send_all(socket, std::string_view(buf, static_cast<std::size_t>(n))) != 0) return;
  }
}

void stdin_pump_thread(int socket, int in) {
  pump_stdin_to_socket(in, socket);
  // Tells the server that no more requests come; it answers what it has and closes.
  ::shutdown(socket, SHUT_WR);
  ::close(socket);
}

int relay_stdio(int socket, const CliHooks& hooks) {
  int writer = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) {
    ::close(socket);
    return 1;
  }
  try {
    std::thread(stdin_pump_thread, writer, hooks.in).detach();
  } catch (const std::system_error&) {
    ::close(writer);
    ::close(socket);
    return 1;
  }
  // Each piece leaves at once: the agent sees every complete line as soon as it has arrived.
  char buf[kPiece];
  for (;;) {
    ssize_t n = ::recv(socket, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (util::write_all(hooks.out, std::string_view(buf, static_cast<std::size_t>(n))) != 0) break;
  }
  ::close(socket);
  return 0;
}

std::optional<int> run_cli(std::span<const std::string> args, const CliHooks& hooks) {
  auto start_app = [&]() -> std::optional<int> {
    hooks.run();
    return std::nullopt;
  };
  if (args.empty()) return start_app();
  const std::string_view first = args[0];
  const auto operands = args.subspan(1);

  if (first == "--mcp") {
    auto socket = connect_or_launch_app(hooks);
    if (!socket) {
      util::write_all(hooks.err,
                      socket.error().value_or("glyphbarn: can't reach the Glyphbarn app at " +
                                              util::path_text(mcp_socket_path()) + ". Is it installed and running?") +
                          "\n");
      return 1;
    }
    return relay_stdio(*socket, hooks);
  }
  // Verbs compare exactly, letter case included; one whose operands do not fit starts the
  // application like an unknown word.
  if (auto call = verb_call(first, operands)) return call_tool(*call, operands, hooks);
  if (first == "help" || first == "--help")
    return util::write_all(hooks.out, std::string(kUsage) + "\n" + kUsageNote + "\n") == 0 ? 0 : 1;
  return start_app();
}

std::optional<int> run_cli(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto code = run_cli(args, real_cli_hooks());
  if (!code) return std::nullopt;
  // The relay's pump thread may still be blocked reading standard input: end here, without
  // running static destructors under it.
  std::fflush(stdout);
  ::_exit(*code);
}

}  // namespace glyphbarn_lib::mcp
