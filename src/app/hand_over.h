#pragma once
// A later start of a library's application hands its files to the application that serves the
// library, with or without a session bus, through a private socket beside the library's lock
// (core/instance_lock.h). It is no agent socket: the application's own processes only, one
// request per connection.
//
// The request, in lines ended by "\n": "show" alone (show the window), or "open", then each path
// as a JSON string on a line of its own (an absolute path, valid UTF-8, no NUL), then an empty
// line. The answer is one line: "ok", or why nothing was taken.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/instance_lock.h"

namespace glyphbarn_lib {

struct HandOver {
  std::vector<std::string> paths;  // none: show the window
};

// The longest line and the largest request the application reads (a path is at most 4,096
// bytes, six times that escaped; the process arguments at most a few MiB).
inline constexpr std::size_t kHandOverLineCap = 64 * 1024;
inline constexpr std::size_t kHandOverRequestCap = 16 * 1024 * 1024;

// The request's text.
std::string hand_over_text(const HandOver& request);

// Reads one request from `fd`: the request, or why it is refused.
std::expected<HandOver, std::string> read_hand_over(int fd);

// The request of a start whose process arguments (the program's own name first) are `args`: the
// arguments that name existing entries, made absolute against the working folder; or why they
// cannot be handed over.
std::expected<HandOver, std::string> hand_over_from_arguments(const std::vector<std::string>& args);

// Takes one request on the connection's thread. `answer` is called once, from any thread, with
// "" when the request was taken, else with why not.
using HandOverSink = std::function<void(HandOver, std::function<void(std::string)> answer)>;

// Serves hand-overs at `path` on a detached thread for the rest of the process: only the
// process's own user is served, each connection on a thread of its own. The caller holds the
// library's lock, so whatever is left at `path` is stale and is replaced. The reason when the
// socket cannot be served.
std::expected<void, std::string> serve_hand_overs(const std::filesystem::path& path, HandOverSink sink,
                                                  uid_t peer_uid = ::getuid());

// What a start does when another application serves its library.
struct HandOverResult {
  enum class Outcome {
    Taken,         // the running application took the request
    NobodyServes,  // the library's lock is free again: this start may serve it itself
    Refused,       // `reason` says why nothing was taken
  };
  Outcome outcome;
  std::string reason;  // for Refused: a sentence beginning "glyphbarn: "
};

struct HandOverHooks {
  std::function<RunningInstance()> running = running_instance;
  std::function<std::filesystem::path()> socket_path = [] {
    return instance_socket_path().value_or(std::filesystem::path());
  };
  // Pause between attempts while the running application does not serve its socket yet.
  std::function<void(std::chrono::milliseconds)> sleep;
  // How long the whole hand-over may take: an application busy ending, or one that is stuck,
  // gets this long to answer.
  std::chrono::milliseconds patience{30'000};
};

// Hands `request` to the application that holds the library's lock: waits while it starts, says
// its failed start's reason when it reports one, and starts over when it ends without answering.
HandOverResult hand_over_to_running_app(const HandOver& request, const HandOverHooks& hooks = {});

}  // namespace glyphbarn_lib
