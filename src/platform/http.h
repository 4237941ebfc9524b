#pragma once
// HTTPS requests: the one way the program talks to web servers (catalogues, font files, update
// feed). HTTPS only, also for redirects (at most 10); TLS verified against the system's trust
// store; proxies from the environment (https_proxy, no_proxy, ...); a total time limit per
// request. Calls block: run them on the network pool (Runtime::spawn_network).
//
// Test builds route every request to a local server instead (use_test_route): the addresses in
// the code stay the real ones, and nothing ever reaches the network.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib::platform::http {

// Bodies read into memory stop once more than this has arrived (exactly this passes).
inline constexpr std::uint64_t kDefaultBodyCap = 67'108'864;

// The HTTP library's process-wide set-up: once, from the program's entry, before any thread.
void global_init();

// A transfer slower than `bytes_per_second` for a whole `period` fails.
struct LowSpeed {
  long bytes_per_second = 1024;
  std::chrono::seconds period{60};
};

struct Options {
  std::string user_agent;
  std::chrono::milliseconds timeout{60'000};  // from connecting until the whole body has arrived; 0: none
  std::uint64_t max_body = kDefaultBodyCap;   // for get(); get_streaming() has no cap
  std::optional<LowSpeed> low_speed;          // for long downloads, in place of a total limit
};

struct Response {
  long status = 0;
  std::string url;   // the address that answered (after redirects)
  std::string body;  // empty for get_streaming()
};

struct Failure {
  enum class Kind {
    Transport,  // no response, a refused redirect, a failure while receiving the body
    Status,     // the server answered 400 to 599
    TooLarge,   // the body passed max_body (the caller words it)
  };
  Kind kind = Kind::Transport;
  long status = 0;
  // Transport: "error sending request for url (https://…): <cause>";
  // Status: "HTTP status client error (404 Not Found) for url (https://…)"; TooLarge: "too large".
  std::string text;
};

// Called with each piece of a streamed body and the announced length (none when the server did
// not say); returning false stops the transfer (a Transport failure "stopped by the receiver").
using ChunkFn = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> length)>;

// One client: its connections are kept alive between its requests. Not for use by two threads
// at once.
class Client {
 public:
  // Fails with the HTTP library's text when it cannot be set up.
  static std::expected<Client, std::string> create(Options options);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // GET: statuses 400–599 fail; any other status is answered with its body.
  std::expected<Response, Failure> get(std::string_view url);
  // GET, the body handed to `sink` as it arrives, without a cap.
  std::expected<Response, Failure> get_streaming(std::string_view url, const ChunkFn& sink);

  const Options& options() const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "No Content" for 204; empty for a number without a standard reason phrase.
std::string_view reason_phrase(long status);
// "204 No Content"; "600 <unknown status code>".
std::string status_text(long status);

// ---- test builds only (the test entry and the test suites call these) ----
struct TestRoute {
  std::uint16_t port = 0;  // every host connects to 127.0.0.1 on this port
  std::string ca_file;     // the only certificate authority trusted
  std::chrono::milliseconds timeout{10'000};
};
// Routes every later request to the local test server, trusting only its CA, with no proxy.
void use_test_route(TestRoute route);
// Routes every later request to a local port that refuses connections: a test process without
// a test server never reaches the network.
void use_closed_test_route();
// The route in use, if any.
std::optional<TestRoute> test_route();

}  // namespace glyphbarn_lib::platform::http
