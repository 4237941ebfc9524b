// The agent protocol over a socket pair: each request line against its exact reply bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp/protocol.h"
#include "support/test_app.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;

namespace {

// Echoes the name and arguments; "fail" fails, "throw" throws, "ctl" answers awkward bytes.
mcp::ToolOutcome stub_tool(AppHandle&, const std::string& name, const Json& args) {
  // The "tool that throws" row expects this exception to come back as an isError result carrying
  // the exception's message, with the following ping still answered.
  if (name == "throw") throw std::runtime_error("the stub threw");
  // Control bytes, DEL, slash, quote, backslash and a final lone byte, so that the "tool text
  // escapes" row pins exactly how each one is escaped in the reply text.
  if (name == "ctl") return std::string("a\x01\b\t\n\f\r\x1f\x7f/\"\\\xC3\xA9\xFF");
  // An empty name also fails. That is why "tools/call without params" and a non-string name both
  // produce "failed " followed by a second space and then the dumped arguments, such as "failed
  // null" or "failed  [2]".
  if (name == "fail" || name.empty()) return std::unexpected("failed " + name + " " + util::json::dump(args));
  // The arguments are dumped with their keys sorted, so {"b":[1],"a":"x"} comes back as
  // {"a":"x","b":[1]} in the tools/call row.
  return name + " " + util::json::dump(args);
}

// AtOnce writes the input in a single send. ByteByByte sends one byte per call, so the handler
// must rebuild each line from many short reads.
enum class Feed { AtOnce, ByteByByte };

// Feeds `input` to a connection, closes the writing side and gives everything the handler wrote
// until it closed the connection.
std::string converse(const std::string& input, Feed feed = Feed::AtOnce) {
  // fds[0] is the test's end and fds[1] is handed to the handler. The table relies on the handler
  // closing fds[1] when it finishes, because only that ends the read loop below.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  gbtest::TestApp app;
  auto send_all = [&] {
    // For AtOnce the step equals the input size, so the loop runs once. A 26-byte input fed
    // ByteByByte takes 26 sends. Empty input sends nothing, and only the shutdown reaches the
    // handler. The shutdown is what gives the handler its end of input; without it a handler
    // waiting for more bytes would never close.
    std::size_t step = feed == Feed::ByteByByte ? 1 : input.size();
    for (std::size_t at = 0; at < input.size(); at += step)
      if (::send(fds[0], input.data() + at, std::min(step, input.size() - at), MSG_NOSIGNAL) < 0) break;
    ::shutdown(fds[0], SHUT_WR);
  };
  // Inputs of 64 KiB or more, and byte-by-byte feeds, are written from their own thread so that
  // the sends run alongside the handler's reads.
  std::thread writer;
  // Small inputs are queued before the handler reads, so its reads cut them at 8,192 bytes.
  if (input.size() < 65536 && feed == Feed::AtOnce)
    send_all();
  else
    writer = std::thread(send_all);
  // The handler runs on its own thread and owns fds[1] from here on.
  std::thread server([&] { mcp::handle_mcp_connection(fds[1], app, stub_tool); });
  std::string out;
  char buf[4096];
  for (;;) {
    // The loop reads until end of file or an error. A row that expects "" means the handler closed
    // without writing anything, not even a reply to a ping that came after.
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The server is joined before the writer. The writer always finishes on its own, because it
  // stops at the first failed send and then shuts down its side.
  server.join();
  if (writer.joinable()) writer.join();
  ::close(fds[0]);
  return out;
}

// Rows append kPing9 after a bad line to show that the connection survives it: kPong9 at the end
// of the output proves the next line was still read.
const std::string kPing9 = "{\"id\":9,\"method\":\"ping\"}\n";
// Replies list their keys in sorted order (error or id, then jsonrpc, then result), which is why
// these byte strings put "id" first.
const std::string kPong9 = "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
// A line that cannot be parsed is answered with id null, because no id could be read from it.
const std::string kParseError =
    "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";

// The id text is spliced in verbatim. Each row therefore states the id exactly as the handler
// re-serialises it, for example an object id with its keys sorted.
std::string pong(const std::string& id) { return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n"; }
// When the method is missing or is not a string, the rows pass an empty method, giving "unknown
// method " with a trailing space.
std::string unknown(const std::string& id, const std::string& method) {
  return "{\"error\":{\"code\":-32601,\"message\":\"unknown method " + method + "\"},\"id\":" + id +
         ",\"jsonrpc\":\"2.0\"}\n";
}
// In the rows, the requested version is echoed only for "2024-11-05". A newer string, a number or
// no params at all each get "2025-06-18".
std::string initialized(const std::string& version) {
  return "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"instructions\":\"Font library of "
         "the user's Glyphbarn app. search_fonts finds families (library, system, or a web source); "
         "activate_fonts makes them available to all apps; check_document_fonts lists the fonts a design "
         "document uses and whether they are available; similar_fonts and font_pairings help choose type.\","
         "\"protocolVersion\":\"" +
         version + "\",\"serverInfo\":{\"name\":\"glyphbarn\",\"version\":\"1.0.1\"}}}\n";
}
// nested_ping(3) gives params "[[]]": the object plus two arrays, depth 3. The rows expect 127 to
// be answered, while 128 gets a parse error and the connection stays open.
std::string nested_ping(int depth) {
  // The request object is the first level; params adds depth - 1 arrays.
  return "{\"id\":1,\"method\":\"ping\",\"params\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         "}\n";
}
// A ping line of exactly `size` bytes before its "\n".
std::string ping_of_size(std::size_t size) {
  // The head is 31 bytes and the tail 2, so ping_of_size(100) pads with 67 'x'. Any size must be
  // at least 33.
  std::string head = "{\"id\":1,\"method\":\"ping\",\"pad\":\"";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail + "\n";
}

// name labels the row in SCOPED_TRACE failure output. expected is the entire output up to the
// close, not just the first reply.
struct Row {
  const char* name;
  std::string input;
  std::string expected;
  Feed feed = Feed::AtOnce;
};

TEST(McpProtocol, EachLineGetsItsExactReply) {
  // The 3-byte "€" starts at byte 8,191: the first read of 8,192 bytes ends inside it.
  const std::string head = "{\"id\":1,\"method\":\"ping\",\"pad\":\"";
  // 8191 minus the 31-byte head gives 8160 'x', which places the character's three bytes at 8191
  // to 8193. A read of 8,192 bytes therefore ends after its first byte, and the handler has to
  // join the pieces before checking UTF-8.
  const std::string straddle = head + std::string(8191 - head.size(), 'x') + "\xE2\x82\xAC\"}\n";

  // A row that expects "" while its input ends in kPing9 shows that the handler closed the
  // connection at the bad line and never read the ping.
  const std::vector<Row> rows = {
      {"ping", "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n", pong("7")},
      {"unknown method, no jsonrpc", "{\"id\":\"a\",\"method\":\"nope\"}\n", unknown("\"a\"", "nope")},
      {"method not a string", "{\"id\":1,\"method\":5}\n", unknown("1", "")},
      {"method case matters", "{\"id\":1,\"method\":\"PING\"}\n", unknown("1", "PING")},
      {"discovery probe", "{\"id\":1,\"method\":\"server/discover\"}\n", unknown("1", "server/discover")},
      {"no method", "{\"id\":1}\n", unknown("1", "")},
      {"not JSON, then ping", "{nope\n" + kPing9, kParseError + kPong9},
      {"batch, no id, notification",
       "[{\"id\":1,\"method\":\"ping\"}]\n{\"method\":\"ping\"}\n"
       "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
           kPing9,
       kPong9},
      {"scalar line", "42\n" + kPing9, kPong9},
      {"id null", "{\"id\":null,\"method\":\"ping\"}\n", pong("null")},
      {"id 0", "{\"id\":0,\"method\":\"ping\"}\n", pong("0")},
      {"id -1", "{\"id\":-1,\"method\":\"ping\"}\n", pong("-1")},
      {"id max u64", "{\"id\":18446744073709551615,\"method\":\"ping\"}\n", pong("18446744073709551615")},
      {"id 1.5", "{\"id\":1.5,\"method\":\"ping\"}\n", pong("1.5")},
      {"id true", "{\"id\":true,\"method\":\"ping\"}\n", pong("true")},
      {"id object sorted", "{\"id\":{\"b\":1,\"a\":2},\"method\":\"ping\"}\n", pong("{\"a\":2,\"b\":1}")},
      {"initialize served version",
       "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\"}}\n",
       initialized("2024-11-05")},
      {"initialize newer version",
       "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\n",
       initialized("2025-06-18")},
      {"initialize version a number",
       "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":20241105}}\n", initialized("2025-06-18")},
      {"initialize without params", "{\"id\":1,\"method\":\"initialize\"}\n", initialized("2025-06-18")},
      {"repeated key: the last counts", "{\"id\":1,\"id\":2,\"method\":\"nope\",\"method\":\"ping\"}\n", pong("2")},
      {"nesting 127", nested_ping(127), pong("1")},
      {"nesting 128", nested_ping(128) + kPing9, kParseError + kPong9},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}\n", kParseError},
      {"CRLF and blank lines", "\r\n   \r\n{\"id\":1,\"method\":\"ping\"}\r\n\n\t\n", pong("1")},
      {"only U+00A0", "\xC2\xA0\n" + kPing9, kPong9},
      {"byte by byte", "{\"id\":1,\"method\":\"ping\"}\n" + kPing9, pong("1") + kPong9, Feed::ByteByByte},
      {"character straddles a read", straddle, pong("1")},
      {"invalid UTF-8 closes", "{\"id\":1,\"method\":\"ping\",\"x\":\"\xFF\"}\n" + kPing9, ""},
      {"overlong encoding closes", "{\"id\":1,\"method\":\"\xC0\xAF\"}\n" + kPing9, ""},
      {"line at the cap", ping_of_size(mcp::kMaxLineBytes), pong("1")},
      {"line past the cap closes", ping_of_size(mcp::kMaxLineBytes + 1) + kPing9, ""},
      {"end of input without line end", "{\"id\":1,\"method\":\"ping\"}", pong("1")},
      {"tools/list keeps the connection", "{\"id\":1,\"method\":\"tools/list\"}\n" + kPing9, ""},  // checked below
      {"tools/call",
       "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"b\":[1],\"a\":\"x\"}}}\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"echo "
       "{\\\"a\\\":\\\"x\\\",\\\"b\\\":[1]}\",\"type\":"
       "\"text\"}]}}\n"},
      {"tools/call without params", "{\"id\":1,\"method\":\"tools/call\"}\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"failed  "
       "null\",\"type\":\"text\"}],\"isError\":true}}\n"},
      {"tools/call name not a string",
       "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":3,\"arguments\":[2]}}\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"failed  "
       "[2]\",\"type\":\"text\"}],\"isError\":true}}\n"},
      {"tool that throws", "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"throw\"}}\n" + kPing9,
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"the stub "
       "threw\",\"type\":\"text\"}],\"isError\":true}}\n" +
           kPong9},
      {"tool text escapes", "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"ctl\"}}\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"a\\u0001\\b\\t\\n\\f\\r\\u001f\x7f/"
       "\\\"\\\\\xC3\xA9\xEF\xBF\xBD\","
       "\"type\":\"text\"}]}}\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = converse(row.input, row.feed);
    // The tools/list reply is too long to pin here. The row only checks the start of the reply and
    // that the ping after it is still answered.
    if (std::string(row.name) == "tools/list keeps the connection") {
      ASSERT_TRUE(out.ends_with(kPong9));
      EXPECT_TRUE(out.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[{\"description\":"));
      continue;
    }
    EXPECT_EQ(out, row.expected);
  }
}

TEST(McpProtocol, ToolsListRepliesAreIdenticalApartFromTheId) {
  // Both lines are written at once, so the handler answers them in order and the first newline
  // separates the two replies.
  std::string out = converse("{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":2,\"method\":\"tools/list\"}\n");
  auto nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = out.substr(0, nl), second = out.substr(nl + 1);
  // The newline is removed from the second reply only because substr(0, nl) already left it out of
  // the first.
  ASSERT_TRUE(second.ends_with("\n"));
  second.pop_back();
  // `{"id":1` and `{"id":2` are each 7 bytes long, so skipping 7 compares everything after the id.
  // This only holds for single-digit ids.
  EXPECT_EQ(first.substr(7), second.substr(7));
}

}  // namespace
