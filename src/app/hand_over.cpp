/*
 * Carries a start's files to the instance already serving the library, over a Unix socket. On the
 * serving side, serve_hand_overs binds the socket and leaves a detached thread accepting
 * connections. Each connection goes through serve_connection, which parses the request with
 * read_hand_over (LineReader, then read_path_line for each path), hands it to the sink and writes
 * back "ok" or the reason. On the starting side, hand_over_from_arguments builds the request, and
 * hand_over_to_running_app sends its text and waits for the answer line, retrying every kPause
 * until the patience is spent.
 */
#include "app/hand_over.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/opened_files.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "mcp/socket.h"
#include "util/files.h"
#include "util/json.h"
#include "util/log.h"
#include "util/unicode.h"

namespace glyphbarn_lib {

namespace fs = std::filesystem;
namespace json = util::json;

namespace {

constexpr std::string_view kShow = "show";
constexpr std::string_view kOpen = "open";
constexpr std::string_view kTaken = "ok";
constexpr std::chrono::milliseconds kPause{50};

// Reads lines of at most `kHandOverLineCap` bytes, at most `kHandOverRequestCap` in all.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its "\n"; the reason when there is none.
  std::expected<std::string, std::string> next() {
    for (;;) {
      // Searching resumes at scanned_, so bytes already searched for a newline are not searched
      // again after each read. Once a line is taken, the rest of the buffer is unsearched, so
      // scanned_ returns to 0.
      if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        // A line that arrived whole within one read can exceed the cap even though the check below
        // passed; this catches it.
        if (line.size() > kHandOverLineCap) return std::unexpected(too_long());
        return line;
      }
      scanned_ = buffer_.size();
      // Checked before the next read, so the buffer grows at most one chunk beyond the cap before
      // an overlong line is refused.
      if (buffer_.size() > kHandOverLineCap) return std::unexpected(too_long());
      char chunk[8192];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("the request could not be read: " + util::os_error_text(errno));
      if (n == 0) return std::unexpected(std::string("the request ended before its end"));
      // total_ counts every byte read, including those of lines already returned, so this cap
      // bounds the whole request.
      total_ += static_cast<std::size_t>(n);
      if (total_ > kHandOverRequestCap)
        return std::unexpected("the request is longer than " + std::to_string(kHandOverRequestCap) + " bytes");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static std::string too_long() { return "a line is longer than " + std::to_string(kHandOverLineCap) + " bytes"; }

  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::size_t total_ = 0;
};

// One path line: a JSON string naming an absolute path.
std::expected<std::string, std::string> read_path_line(std::string_view line) {
  // The checks run in this order, and the first one that fails gives the reason. Example: the line
  // "\"/fonts/a.ttf\"" yields /fonts/a.ttf, while "\"a.ttf\"" and an empty string are refused as
  // not absolute.
  if (!util::unicode::is_valid_utf8(line)) return std::unexpected(std::string("a path is not valid UTF-8"));
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected("a path line is not JSON: " + value.error());
  auto path = json::read_string(*value);
  if (!path) return std::unexpected("a path line is not a JSON string: " + json::describe(*value));
  if (util::holds_nul(*path)) return std::unexpected(std::string(util::kNulInPathText));
  if (path->empty() || path->front() != '/') return std::unexpected("a path must be absolute: " + *path);
  return std::move(*path);
}

// Keeps a reason from carrying the prefix twice: "glyphbarn: busy" stays as it is, and "busy"
// becomes "glyphbarn: busy".
std::string with_prefix(std::string_view text) {
  constexpr std::string_view kPrefix = "glyphbarn: ";
  return text.starts_with(kPrefix) ? std::string(text) : std::string(kPrefix) + std::string(text);
}

// Whether the socket's folder is the fallback folder, which must be a private folder of ours.
bool in_fallback_folder(const fs::path& socket) {
  // True also when the data folder cannot be found, since the socket cannot be in it then.
  auto data = app_data_dir();
  return !data || socket.parent_path() != *data;
}

void serve_connection(int fd, const HandOverSink& sink) {
  util::UniqueFd connection(fd);
  std::string answer;
  auto request = read_hand_over(fd);
  if (!request) {
    answer = request.error();
  } else {
    // The promise is shared with the answer callback, which may run on any thread and at any time.
    // get blocks this connection's thread until the first answer. If every copy of the callback is
    // destroyed without answering, get throws a broken_promise future_error.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    sink(std::move(*request), [promise](std::string reason) {
      try {
        promise->set_value(std::move(reason));
      } catch (const std::future_error&) {
        // Answered already: the first answer stands.
      }
    });
    answer = future.get();
  }
  // The requester may have gone: nothing more to do then.
  (void)util::send_all(connection.get(), (answer.empty() ? std::string(kTaken) : answer) + "\n");
}

[[noreturn]] void accept_hand_overs(int listener, const HandOverSink& sink, uid_t peer_uid) {
  accept_same_user_connections(listener, peer_uid, "hand-over listener",
                               [&sink](int fd) { run_guarded("hand-over", [&] { serve_connection(fd, sink); }); });
}

// The answer line, within the time left; the reason when there is none.
std::expected<std::string, std::string> read_answer(int fd, std::chrono::milliseconds left) {
  std::string line;
  // The deadline is fixed once, so partial reads do not extend the wait. Rounding up keeps a
  // remainder under a millisecond from becoming a 0 ms poll that would spin: 0.4 ms left waits 1
  // ms.
  const auto until = std::chrono::steady_clock::now() + left;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::unexpected(std::string("no answer"));
    pollfd p{fd, POLLIN, 0};
    const int wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(util::os_error_text(errno));
    if (ready == 0) continue;
    char chunk[1024];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(util::os_error_text(errno));
    if (n == 0) return std::unexpected(std::string("the connection closed"));
    line.append(chunk, static_cast<std::size_t>(n));
    // Only the text before the first newline counts; any bytes after it are dropped.
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kHandOverLineCap) return std::unexpected(std::string("the answer is too long"));
  }
}

}  // namespace

// Example: paths {"/a.ttf"} give "open\n\"/a.ttf\"\n\n", where the final empty line ends the list;
// no paths give "show\n".
std::string hand_over_text(const HandOver& request) {
  if (request.paths.empty()) return std::string(kShow) + "\n";
  std::string text = std::string(kOpen) + "\n";
  for (const auto& path : request.paths) text += json::dump(json::Json(path)) + "\n";
  text += "\n";
  return text;
}

std::expected<HandOver, std::string> read_hand_over(int fd) {
  LineReader lines(fd);
  auto first = lines.next();
  if (!first) return std::unexpected(first.error());
  if (*first == kShow) return HandOver{};
  if (*first != kOpen) return std::unexpected(std::string("unknown request"));
  HandOver request;
  for (;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    auto path = read_path_line(*line);
    if (!path) return std::unexpected(path.error());
    request.paths.push_back(std::move(*path));
  }
  // An "open" request with no paths is refused, so an empty HandOver always stands for show.
  if (request.paths.empty()) return std::unexpected(std::string("no path to open"));
  return request;
}

std::expected<HandOver, std::string> hand_over_from_arguments(const std::vector<std::string>& args) {
  HandOver request;
  for (const auto& arg : collect_launch_paths(args)) {
    if (!util::unicode::is_valid_utf8(arg))
      return std::unexpected("glyphbarn: can't hand over " + util::unicode::to_valid_utf8(arg) +
                             ": its name is not valid UTF-8");
    std::error_code ec;
    // fs::absolute joins a relative argument to the working folder without resolving links or
    // "..". The working folder's name can add bytes that are not valid UTF-8, so the result is
    // checked again below.
    const fs::path absolute = fs::absolute(arg, ec);
    if (ec) return std::unexpected("glyphbarn: can't hand over " + arg + ": " + util::os_error_text(ec));
    if (!util::unicode::is_valid_utf8(absolute.native()))
      return std::unexpected("glyphbarn: can't hand over " + util::path_text(absolute) +
                             ": its name is not valid UTF-8");
    request.paths.push_back(absolute.string());
  }
  return request;
}

std::expected<void, std::string> serve_hand_overs(const fs::path& path, HandOverSink sink, uid_t peer_uid) {
  auto addr = mcp::socket_address(path);
  if (!addr) return std::unexpected(util::os_error_text(addr.error()));
  // A file left by an application that ended: this process holds the lock now.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(util::os_error_text(errno));
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(util::os_error_text(errno));
  // The file takes the socket's mode at bind: private from its first moment.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(util::os_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(util::os_error_text(errno));
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(util::os_error_text(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(util::os_error_text(errno));
  // Until the release below, fd still closes the socket, so a thread that cannot be started leaves
  // no open listener. Once started, the thread owns it for the rest of the process.
  try {
    std::thread([listener = fd.get(), sink = std::move(sink), peer_uid] {
      accept_hand_overs(listener, sink, peer_uid);
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  (void)fd.release();
  return {};
}

HandOverResult hand_over_to_running_app(const HandOver& request, const HandOverHooks& hooks) {
  using Outcome = HandOverResult::Outcome;
  const auto started = std::chrono::steady_clock::now();
  // Time left of hooks.patience, measured from the first attempt; it goes negative once the
  // patience is spent.
  auto left = [&] {
    return hooks.patience -
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  const std::string text = hand_over_text(request);
  std::string last;
  for (;;) {
    // The lock is checked again on every attempt. An instance that ended between attempts gives
    // NobodyServes, and one whose start failed gives its reason.
    const RunningInstance other = hooks.running();
    if (!other.held) return {Outcome::NobodyServes, {}};
    if (other.reason) return {Outcome::Refused, with_prefix(*other.reason)};
    const fs::path path = hooks.socket_path();
    auto unanswered = [&](const std::string& why) {
      return HandOverResult{Outcome::Refused, "glyphbarn: Glyphbarn is already running but did not answer at " +
                                                  util::path_text(path) + " (" + why + ")"};
    };
    // A path no socket can have is never served: no use waiting for it.
    if (auto addr = mcp::socket_address(path); !addr) return unanswered(util::os_error_text(addr.error()));
    if (auto fd = mcp::connect_socket(mcp::SocketLocation{path, in_fallback_folder(path)})) {
      util::UniqueFd connection(*fd);
      if (int e = util::send_all(connection.get(), text); e == 0) {
        // At least 1 ms, so an attempt that connects just as the patience runs out still polls
        // once for an answer.
        auto answer = read_answer(connection.get(), std::max(left(), std::chrono::milliseconds(1)));
        if (answer && *answer == kTaken) return {Outcome::Taken, {}};
        if (answer) return {Outcome::Refused, with_prefix(*answer)};
        // Closed without an answer: the application ended, or is ending; its lock says which.
        last = answer.error();
      } else {
        last = util::os_error_text(e);
      }
    } else {
      last = fd.error();
    }
    // The last failure's text goes into the refusal. Until then, each failed attempt is followed
    // by a kPause wait, through hooks.sleep when one is given.
    if (left() <= std::chrono::milliseconds(0)) return unanswered(last);
    if (hooks.sleep)
      hooks.sleep(kPause);
    else
      std::this_thread::sleep_for(kPause);
  }
}

}  // namespace glyphbarn_lib
