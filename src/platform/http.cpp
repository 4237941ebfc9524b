/*
 * Performs blocking HTTPS GETs through one libcurl easy handle per Client, kept in its State. Each
 * get or get_streaming resets the handle, applies the options and any test route, and runs
 * perform. perform's write callback, on_write, either buffers the body under a cap or hands each
 * piece to a sink, and records in the shared Transfer why it stopped a transfer. perform reads
 * those flags to choose the Failure kind. A process-wide test route, read under a mutex at the
 * start of each request, sends every host to a local port and trusts only a given CA file.
 */
#include "platform/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace glyphbarn_lib::platform::http {
namespace {

// Guards g_route: use_test_route writes it, and every request reads it through test_route.
std::mutex g_route_mutex;
std::optional<TestRoute> g_route;

// Lets the connect-to list live in State, past the curl_easy_perform that reads it through
// CURLOPT_CONNECT_TO; resetting the Slist frees the previous list.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One transfer's receiving state, shared with the write callback.
struct Transfer {
  // Queried inside the callback for the status and the announced length.
  CURL* handle = nullptr;
  // Only enforced when there is no sink; streamed bodies have no cap.
  std::uint64_t cap = kDefaultBodyCap;
  const ChunkFn* sink = nullptr;
  std::string body;
  std::uint64_t received = 0;
  // Set at the first buffered piece, so the reservation is attempted at most once per transfer.
  bool reserved = false;
  // The three flags below say why on_write returned 0, which curl reports only as a write error.
  bool too_large = false;
  bool error_status = false;
  bool stopped = false;
};

// 0 when no response has arrived; the getinfo result is not checked.
long response_code(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// curl reports -1 when the server sent no length; any negative value becomes none.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// A large body fills fresh memory page by page; with transparent huge pages (where the system
// offers them on request) the first touch of 64 MiB costs a few hundred faults instead of
// thousands. Only the whole huge pages inside the buffer are advised; failure changes nothing.
void prefer_huge_pages(char* data, std::size_t size) {
  // Example: data 1 MiB past a 2 MiB boundary B, size 5 MiB: begin rounds up to B+2 MiB, end
  // rounds down from B+6 MiB to B+6 MiB, so two huge pages are advised. Buffers under 4 MiB are
  // skipped.
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Returning less than the piece's size makes the library end the transfer with a write error;
// the flags say why.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The body of an error answer is not wanted: stop as soon as it starts.
  if (is_error_status(response_code(t.handle))) {
    t.error_status = true;
    return 0;
  }
  if (t.sink) {
    if (!(*t.sink)(std::string_view(data, length), announced_length(t.handle))) {
      t.stopped = true;
      return 0;
    }
    return length;
  }
  // Written as a subtraction so the sum cannot overflow; received never exceeds cap. With cap 64
  // MiB and 10 bytes left, a 10-byte piece passes and an 11-byte piece fails.
  if (length > t.cap - t.received) {
    t.too_large = true;
    return 0;
  }
  if (!t.reserved) {
    t.reserved = true;
    // An announced length above cap is not reserved: that body fails anyway, and the string grows
    // by append instead.
    if (auto announced = announced_length(t.handle); announced && *announced <= t.cap) {
      t.body.reserve(static_cast<std::size_t>(*announced));
      // capacity() may exceed the announced length; the whole buffer is passed.
      prefer_huge_pages(t.body.data(), t.body.capacity());
    }
  }
  t.body.append(data, length);
  t.received += length;
  return length;
}

}  // namespace

// Must precede every Client::create, since curl_easy_init relies on it.
void global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Unlisted numbers give an empty view, which status_text turns into "<unknown status code>".
    default:
      return {};
  }
}

std::string status_text(long status) {
  std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// ---- the client ----

struct Client::State {
  // Owns the easy handle, cleaned up in the destructor; Client holds it through unique_ptr, so a
  // moved-from Client owns nothing.
  Options options;
  CURL* handle = nullptr;
  Slist connect_to;
  ~State() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// Defined here rather than in the header because unique_ptr<State> needs State complete to be
// destroyed or move-assigned.
Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const Options& Client::options() const { return state_->options; }

std::expected<Client, std::string> Client::create(Options options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->handle = curl_easy_init();
  // curl_easy_init returning null is the only failure.
  if (!state->handle) return std::unexpected(std::string("the HTTP client could not be set up"));
  return Client(std::move(state));
}

namespace {

std::expected<Response, Failure> perform(CURL* h, const Options& options, Slist& connect_to, std::string_view url,
                                         const ChunkFn* sink) {
  // Also clears every option of the previous request, including the previous Transfer and error
  // buffer pointers and a test route's connect-to, CA file and proxy settings.
  curl_easy_reset(h);  // keeps the open connections
  const std::string address(url);
  // curl writes its failure text here; it lives on this frame and is only read after
  // curl_easy_perform returns.
  char errors[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.handle = h;
  t.cap = options.max_body;
  t.sink = sink;

  auto timeout = options.timeout;
  std::optional<TestRoute> route = test_route();
  // The route's limit wins when the options have none or a longer one: options 60,000 ms and route
  // 10,000 ms give 10,000; options 0 gives 10,000; options 5,000 keeps 5,000.
  if (route && (timeout.count() == 0 || route->timeout < timeout)) timeout = route->timeout;

  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  // Keeps curl from using signals for its timeouts, which a multi-threaded process needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // 0 disables curl's total limit, matching Options::timeout's 0.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed->period.count()));
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  // The callback runs only inside curl_easy_perform below, so this frame's Transfer outlives every
  // call.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (route) {
    connect_to.reset(curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(route->port)).c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(h, CURLOPT_CAINFO, route->ca_file.c_str());
    // Cleared so the route's CA file is the only trust source.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // "*" bypasses any proxy for every host.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }

  const CURLcode rc = curl_easy_perform(h);
  const long status = response_code(h);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string final_url = effective ? effective : address;

  // Checked first: a transfer stopped on an error status ends with a write error, and must still
  // be reported as Status, not Transport. A 4xx or 5xx with no body never calls on_write, hence
  // the second test.
  if (t.error_status || (rc == CURLE_OK && is_error_status(status))) {
    return std::unexpected(Failure{Failure::Kind::Status, status,
                                   std::string("HTTP status ") + (status < 500 ? "client" : "server") + " error (" +
                                       status_text(status) + ") for url (" + final_url + ")"});
  }
  // Before the rc check for the same reason: too_large also ends in a write error.
  if (t.too_large) return std::unexpected(Failure{Failure::Kind::TooLarge, status, "too large"});
  if (rc != CURLE_OK) {
    std::string cause =
        t.stopped ? std::string("stopped by the receiver") : std::string(errors[0] ? errors : curl_easy_strerror(rc));
    // A 2xx status means the headers arrived and the failure came while reading the body, so the
    // text names the final URL; otherwise it names the address asked for.
    const bool in_body = status >= 200 && status <= 299;
    std::string text = in_body ? "error reading the response body from url (" + final_url + "): " + cause
                               : "error sending request for url (" + address + "): " + cause;
    return std::unexpected(Failure{Failure::Kind::Transport, status, std::move(text)});
  }
  // body is empty when a sink was used, since on_write never appends then.
  return Response{status, final_url, std::move(t.body)};
}

}  // namespace

std::expected<Response, Failure> Client::get(std::string_view url) {
  // A null sink makes on_write buffer the body under options.max_body.
  return perform(state_->handle, state_->options, state_->connect_to, url, nullptr);
}

std::expected<Response, Failure> Client::get_streaming(std::string_view url, const ChunkFn& sink) {
  return perform(state_->handle, state_->options, state_->connect_to, url, &sink);
}

// ---- test routes ----

void use_test_route(TestRoute route) {
  std::lock_guard lock(g_route_mutex);
  // Replaces any earlier route.
  g_route = std::move(route);
}

void use_closed_test_route() {
  // A socket bound but never listening refuses every connection, and holding it keeps any
  // other program from taking the port. Kept open for the life of the process.
  static const std::uint16_t port = [] {
    // Port 0 in addr lets the kernel pick a free port at bind; getsockname reads it back.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return std::uint16_t{1};  // no socket: port 1 is closed on any ordinary machine
    return ntohs(addr.sin_port);
  }();
  use_test_route(TestRoute{port, "/nonexistent/test-ca.pem", std::chrono::milliseconds(10'000)});
}

std::optional<TestRoute> test_route() {
  std::lock_guard lock(g_route_mutex);
  // Returned by copy so the caller uses it without holding the lock.
  return g_route;
}

}  // namespace glyphbarn_lib::platform::http
