/*
 * Turns each line an agent sends into at most one JSON-RPC reply line. handle_mcp_connection reads
 * bytes from the socket into a pending buffer, cuts them at each "\n", checks length and UTF-8,
 * strips a trailing "\r" and passes the line to reply_to_line. Each reply is written whole through
 * a duplicate descriptor before the next line is looked at, so replies keep request order.
 * reply_to_line parses the line, drops lines without an id and dispatches on the method name. Tool
 * calls go through the ToolCaller, whose result or exception becomes one text content item.
 */
#include "mcp/protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::mcp {

using util::json::Json;

namespace {

constexpr std::string_view kInstructions =
    "Font library of the user's Glyphbarn app. search_fonts finds families (library, system, or a web "
    "source); activate_fonts makes them available to all apps; check_document_fonts lists the fonts a "
    "design document uses and whether they are available; similar_fonts and font_pairings help choose "
    "type.";

// Supported protocol versions, newest first; the first one is the answer when the client asks for
// none of them.
constexpr std::string_view kVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The id is echoed as given, whatever its JSON type.
std::string success(const Json& id, Json result) {
  return util::json::dump(Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

// The id is null when the line could not be parsed, since no id can be read from it.
std::string error(const Json& id, int code, std::string message) {
  return util::json::dump(
      Json{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

Json initialize_result(const Json& params) {
  // Echoes the client's protocolVersion only when it equals one of kVersions; an unknown value, a
  // non-string, a missing member or non-object params all give kVersions[0].
  std::string version(kVersions[0]);
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string())
      for (auto v : kVersions)
        if (it->get_ref<const std::string&>() == v) version = v;
  }
  return Json{{"capabilities", {{"tools", Json::object()}}},
              {"instructions", kInstructions},
              {"protocolVersion", version},
              {"serverInfo", {{"name", "glyphbarn"}, {"version", "1.0.1"}}}};
}

Json tool_result(AppHandle& app, const Json& params, const ToolCaller& call) {
  // A missing or non-string name stays empty and missing arguments stay null; the caller decides
  // what those mean.
  std::string name;
  Json args = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params.find("arguments"); it != params.end()) args = *it;
  }
  ToolOutcome outcome;
  // No exception leaves here: a std::exception becomes its what() text and anything else a fixed
  // text, both as failures.
  try {
    outcome = call(app, name, args);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string(e.what()));
  } catch (...) {
    outcome = std::unexpected(std::string("the tool failed"));
  }
  const std::string& text = outcome ? *outcome : outcome.error();
  Json result{{"content", Json::array({Json{{"text", text}, {"type", "text"}}})}};
  // Success and failure both give one text content item; only isError tells them apart.
  if (!outcome) result["isError"] = true;
  return result;
}

}  // namespace

std::optional<std::string> reply_to_line(AppHandle& app, std::string_view line, const ToolCaller& call) {
  // A line of white space only is skipped without a reply.
  if (util::unicode::trim_white_space(line).empty()) return std::nullopt;
  util::json::ParseOptions options;
  options.reject_duplicate_keys = false;  // the last occurrence counts
  auto parsed = util::json::parse_strict(line, options);
  // The error reply carries a null id because nothing could be read from the line.
  if (!parsed) return error(nullptr, -32700, "parse error");
  const Json& request = *parsed;
  // Non-object lines, arrays included, get no reply.
  if (!request.is_object()) return std::nullopt;
  auto id_it = request.find("id");
  // Without an id the request is not answered, whatever its method; an id that is null is still
  // echoed.
  if (id_it == request.end()) return std::nullopt;
  const Json& id = *id_it;
  std::string method;
  if (auto it = request.find("method"); it != request.end() && it->is_string()) method = it->get<std::string>();
  Json params = nullptr;
  if (auto it = request.find("params"); it != request.end()) params = *it;

  if (method == "ping") return success(id, Json::object());
  if (method == "initialize") return success(id, initialize_result(params));
  if (method == "tools/list") return success(id, Json{{"tools", list_tools()}});
  if (method == "tools/call") return success(id, tool_result(app, params, call));
  // A missing or non-string method is answered as unknown with an empty name.
  return error(id, -32601, "unknown method " + method);
}

void handle_mcp_connection(int fd, AppHandle& app, const ToolCaller& call) {
  // Replies leave through a duplicate, requests arrive through `fd`.
  const int out = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Without the duplicate nothing is served and the request descriptor is closed at once.
  if (out < 0) {
    ::close(fd);
    return;
  }
  try {
    std::string pending;      // bytes of the current line read so far
    std::size_t scanned = 0;  // bytes of `pending` known to hold no "\n"
    char buffer[8192];
    bool eof = false;
    for (;;) {
      // The search starts where the last one stopped, so a long line arriving over many reads is
      // not scanned again from its start.
      std::size_t nl = pending.find('\n', scanned);
      if (nl == std::string::npos) {
        scanned = pending.size();
        // A line still without its "\n" that already exceeds kMaxLineBytes ends the connection
        // before more is read.
        if (pending.size() > kMaxLineBytes) break;
        if (eof) {
          if (pending.empty()) break;
          // At end of input the leftover bytes form a last line; the erase below then removes all
          // of them and the next pass ends on the empty buffer.
          nl = pending.size();  // the last line, without "\n"
        } else {
          ssize_t n = ::read(fd, buffer, sizeof buffer);
          // A read interrupted by a signal is retried; any other read failure ends the connection.
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) break;
          if (n == 0)
            eof = true;
          else
            pending.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
      }
      // A complete line can arrive in one read and still be too long: a line of 1,048,577 bytes
      // plus "\n" found at once ends the connection here.
      if (nl > kMaxLineBytes) break;
      std::string_view line(pending.data(), nl);
      // Invalid UTF-8 ends the connection, since reply_to_line requires valid text.
      if (!util::unicode::is_valid_utf8(line)) break;
      // A "\r\n" line end is accepted by dropping the "\r".
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto reply = reply_to_line(app, line, call);
      if (reply) {
        reply->push_back('\n');
        // A nonzero result of send_all ends the connection.
        if (util::send_all(out, *reply) != 0) break;
      }
      // Removes the line and its "\n"; for a last line without one, nl equals the size and
      // everything goes. The remaining bytes have not been scanned yet, so scanned restarts at 0.
      pending.erase(0, nl < pending.size() ? nl + 1 : nl);
      scanned = 0;
    }
  } catch (...) {
    // Out of memory or a fault in a writer: the connection ends, the application goes on.
  }
  ::close(out);
  ::close(fd);
}

}  // namespace glyphbarn_lib::mcp
