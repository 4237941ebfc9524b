// The agent socket server, run in a child process (its listener never ends): claiming the
// socket, leftovers at its path, its mode, the private fallback folder, the peer checks, and
// clients served side by side while one waits on a download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/server.h"
#include "settings/settings.h"
#include "support/test_app.h"
#include "support/web_fixture.h"
#include "util/files.h"
#include "util/json.h"
#include "util/process.h"

// environ is the test process's environment, copied below into the child's environment after the
// extra entries.
extern char** environ;

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

// One server process; killed when the test ends. `env` entries are added to the child's
// environment.
class ServerChild {
 public:
  // The constructor returns only after the child prints "started" on its stdout pipe. The log read
  // afterwards therefore holds whatever the server wrote to stderr during startup.
  ServerChild(const std::vector<std::string>& args, const fs::path& log,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv{GB_MCP_SERVER_CHILD};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // posix_spawn takes non-const char*. The pointers refer into argv, which lives until the spawn
    // returns.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out[2];
    // Both pipe ends are close-on-exec. The child keeps the write end only through the dup2 onto
    // fd 1, which is not close-on-exec.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child's stderr is opened fresh and truncated. Each ServerChild gets its own file from
    // log_file(), so one log never mixes two servers.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::setenv("GLYPHBARN_LOG", "glyphbarn_lib::mcp=warn", 1);
    // The extra entries are placed first, and the copy of environ also carries the log filter set
    // just above into the child.
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> cenv;
    for (auto& e : entries) cenv.push_back(e.data());
    for (char** e = environ; *e; ++e) cenv.push_back(*e);  // later duplicates are not looked at
    cenv.push_back(nullptr);
    // cargv[0] is used as a path. posix_spawn, unlike posix_spawnp, does not search PATH.
    EXPECT_EQ(posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is already closed, so a child that exits before printing makes read
    // return 0. said stays empty and the check fails instead of hanging.
    std::string said;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') said.push_back(c);
    ::close(out[0]);
    // "started" is the handshake. Only after it is the log file read, so messages written later
    // are not in log().
    EXPECT_EQ(said, "started");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    log_ = text.str();
  }
  // The child is killed and reaped at scope end, so its never-ending listener does not outlive the
  // test or linger as a zombie.
  ~ServerChild() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& log() const { return log_; }  // what start_agent_server wrote
  // waitpid with WNOHANG returns 0 while the child is still running and has not been reaped.
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// A ping over `fd`: the reply line, or what arrived before the connection closed.
std::string ping(int fd) {
  // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE in the test. The
  // reply is read up to its newline, and is "" if the server closed first.
  std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  return reply;
}

// kPong has no trailing newline because ping() stops before it.
const std::string kPong = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}";

// Connects and pings; the reply, or the connection error.
std::string ping_at(const mcp::SocketLocation& location) {
  auto fd = mcp::connect_socket(location);
  // A failed connection is turned into text, so a test can compare it directly against an expected
  // "error: ..." string.
  if (!fd) return "error: " + fd.error();
  std::string reply = ping(*fd);
  ::close(*fd);
  return reply;
}

bool is_socket_file(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link pointing at a socket does not count.
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// An agent client on the socket. A reply that never comes fails the test after a generous
// bound instead of hanging it.
class Client {
 public:
  explicit Client(const fs::path& path) {
    auto fd = mcp::connect_socket(mcp::SocketLocation{path, false});
    EXPECT_TRUE(fd) << (fd ? "" : fd.error());
    // If the connection fails, fd_ stays -1 and the setsockopt and reads on it simply fail.
    fd_ = fd ? *fd : -1;
    // With a 120-second receive timeout, a missing reply makes read fail, so reply() gets an empty
    // or partial line and fails the parse instead of blocking forever.
    timeval bound{120, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // fd_ is reset so that an explicit close() followed by the destructor closes only once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& method, Json params = nullptr) {
    // Ids count up from 1 per request on this client. reply() checks against the latest id, so
    // each reply must be read before the next request is sent.
    Json request{{"id", ++id_}, {"method", method}};
    if (!params.is_null()) request["params"] = std::move(params);
    std::string line = util::json::dump(request) + "\n";
    EXPECT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  }
  void send_call(const std::string& tool, Json args) {
    send("tools/call", Json{{"name", tool}, {"arguments", std::move(args)}});
  }
  // The next reply's result (or error); null when the connection closed or nothing came.
  Json reply() {
    std::string line;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    // A connection closed or timed out before a newline leaves a line that does not parse, which
    // reply() reports as null.
    auto parsed = util::json::parse_strict(line);
    EXPECT_TRUE(parsed) << "no reply: " << line;
    if (!parsed) return nullptr;
    EXPECT_EQ((*parsed)["id"], id_);
    return parsed->contains("result") ? (*parsed)["result"] : (*parsed)["error"];
  }
  Json request(const std::string& method, Json params = nullptr) {
    send(method, std::move(params));
    return reply();
  }
  // A tool's text; "error: " before it when the call failed.
  std::string call(const std::string& tool, Json args) {
    send_call(tool, std::move(args));
    return tool_reply();
  }
  // The text of the reply to a tool call sent before.
  std::string tool_reply() {
    Json r = reply();
    // A null reply (closed connection) has no "content", so this returns "no result: null" rather
    // than indexing into null.
    if (!r.contains("content")) return "no result: " + r.dump();
    std::string text = r["content"][0]["text"].get<std::string>();
    // Only the presence of "isError" is checked, not its value.
    return r.contains("isError") ? "error: " + text : text;
  }
  bool has_reply_waiting() const {
    char c;
    // MSG_PEEK with MSG_DONTWAIT looks for a queued byte without consuming it or blocking, so a
    // later tool_reply() still sees the whole line.
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  int fd_ = -1;
  int id_ = 0;
};

// Polls `done` until it holds; false after a generous bound.
bool await(const std::function<bool()>& done) {
  // The loop polls every 10 ms against the steady clock, which wall-clock changes do not move.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class McpServer : public ::testing::Test {
 protected:
  gbtest::TempHome home;
  gbtest::TempDir tmp;
  // Names count up as log1, log2 and so on, so each server in a test writes its own file.
  fs::path log_file() { return tmp.path() / ("log" + std::to_string(++logs_)); }
  int logs_ = 0;
};

TEST_F(McpServer, ServesAPrivateSocketInTheDataFolderWhateverTheMask) {
  const fs::path path = mcp::mcp_socket_path();
  EXPECT_EQ(path, home.data() / "de.quillworkstudio.glyphbarn" / "mcp.sock");
  // An empty log means startup logged nothing at warn level.
  ServerChild server({"--umask0"}, log_file());
  EXPECT_EQ(server.log(), "");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits as well, so exactly 0600 is required.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ping_at({path, false}), kPong);

  // A client that expects another user refuses the server.
  auto foreign = mcp::connect_socket({path, false}, ::getuid() + 1);
  // The client checks the peer's uid after connecting. Expecting getuid() + 1 makes it refuse a
  // server run by this user, with the EACCES text.
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), util::os_error_text(EACCES));
}

TEST_F(McpServer, ASecondInstanceLeavesTheSocketToTheFirst) {
  const fs::path path = mcp::mcp_socket_path();
  ServerChild first({}, log_file());
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  ServerChild second({}, log_file());
  // The second server only logs and leaves the path alone. The unchanged inode below shows the
  // socket file was neither removed nor recreated.
  EXPECT_EQ(second.log().find("mcp: another Glyphbarn already serves " + path.string()) != std::string::npos, true)
      << second.log();
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ping_at({path, false}), kPong);
}

TEST_F(McpServer, LeftoversAtThePath) {
  const fs::path path = tmp.path() / "s" / "mcp.sock";
  struct Row {
    const char* name;
    std::function<void()> make;
    // make prepares what lies at the path before the server starts. serves says whether a working
    // server is expected there afterwards.
    bool serves;
  };
  const std::vector<Row> rows = {
      {"nothing, folder missing", [&] { fs::remove_all(path.parent_path()); }, true},
      {"socket of an ended process",
       [&] {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // Binding creates the socket file, and closing the socket does not remove it, leaving a
         // socket file with no listener behind it.
         std::strcpy(addr.sun_path, path.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       true},
      {"regular file", [&] { std::ofstream(path) << "x"; }, true},
      {"folder", [&] { fs::create_directories(path / "inner"); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty folder, so leftovers from the previous row do not affect the
    // next.
    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    row.make();
    ServerChild server({"--path", path.string()}, log_file());
    if (row.serves) {
      EXPECT_EQ(server.log(), "");
      EXPECT_TRUE(is_socket_file(path));
      EXPECT_EQ(ping_at({path, false}), kPong);
    } else {
      EXPECT_NE(server.log().find("mcp: bind " + path.string() + ": "), std::string::npos) << server.log();
      EXPECT_TRUE(ping_at({path, false}).starts_with("error: "));
    }
  }
}

TEST_F(McpServer, APathThatDoesNotFitTheAddressIsABindError) {
  const std::string base = tmp.path().string() + "/";
  for (std::size_t size : {107u, 108u}) {
    // The path length is exactly size, base included. sun_path holds 108 bytes with its
    // terminating NUL, so 107 characters fit and 108 do not.
    const fs::path path = base + std::string(size - base.size(), 'p');
    ServerChild server({"--path", path.string()}, log_file());
    if (size == 107) {
      EXPECT_EQ(ping_at({path, false}), kPong);
    } else {
      EXPECT_NE(server.log().find("mcp: bind " + path.string() + ": " + util::os_error_text(ENAMETOOLONG)),
                std::string::npos)
          << server.log();
      EXPECT_FALSE(fs::exists(path));
      // The client side refuses the over-long path with the same ENAMETOOLONG text, without
      // creating anything.
      EXPECT_EQ(ping_at({path, false}), "error: " + util::os_error_text(ENAMETOOLONG));
    }
  }
}

TEST_F(McpServer, TheFallbackFolderMustBeOurs) {
  const std::string temp = tmp.path().string() + "/";
  // The socket goes in an app-named folder inside the given temp folder, and the server creates
  // that folder itself.
  const auto location = mcp::fallback_socket_location(temp);
  EXPECT_EQ(location.path, tmp.path() / "de.quillworkstudio.glyphbarn" / "mcp.sock");
  const fs::path folder = location.path.parent_path();
  {
    ServerChild server({"--umask0", "--fallback", temp}, log_file());
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The fallback folder is expected at 0700 even with --umask0.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ping_at(location), kPong);
  }
  // The same folder opened to others: no server, and the client refuses it too.
  fs::remove(location.path);
  ::chmod(folder.c_str(), 0755);
  {
    ServerChild server({"--fallback", temp}, log_file());
    // With the folder now 0755, the server refuses to bind at all, and nothing is created at the
    // socket path.
    EXPECT_NE(server.log().find("mcp: bind " + location.path.string() + ": the folder " + folder.string() +
                                " is not a private folder of this user"),
              std::string::npos)
        << server.log();
    EXPECT_FALSE(fs::exists(location.path));
    EXPECT_TRUE(ping_at(location).starts_with("error: the folder"));
  }
  // A link to a private folder is not the folder.
  fs::remove_all(folder);
  fs::create_directory(tmp.path() / "real");
  ::chmod((tmp.path() / "real").c_str(), 0700);
  // The link points at a folder that is itself 0700 and owned by this user. The check still
  // refuses it, because the path is a link.
  fs::create_directory_symlink(tmp.path() / "real", folder);
  {
    ServerChild server({"--fallback", temp}, log_file());
    EXPECT_NE(server.log().find("is not a private folder of this user"), std::string::npos) << server.log();
  }
  if (::getuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  fs::remove(folder);
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // The folder has owner 65534 and mode 0700, so only its owner differs from an accepted folder.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ServerChild server({"--fallback", temp}, log_file());
  EXPECT_NE(server.log().find("is not a private folder of this user"), std::string::npos) << server.log();
}

TEST_F(McpServer, AForeignPeerIsClosedBeforeAnythingIsRead) {
  const fs::path path = mcp::mcp_socket_path();
  ServerChild server({"--peer-uid", std::to_string(::getuid() + 1)}, log_file());
  // The connection itself succeeds, because the peer check happens only after the server accepts.
  auto fd = mcp::connect_socket(path);
  ASSERT_TRUE(fd) << fd.error();
  // An empty reply means the server closed without answering the ping.
  EXPECT_EQ(ping(*fd), "");
  ::close(*fd);
}

TEST_F(McpServer, AnotherAccountCannotReachTheSocket) {
  if (::getuid() != 0) GTEST_SKIP() << "dropping to another account needs root";
  const fs::path path = mcp::mcp_socket_path();
  ServerChild server({}, log_file());
  // Open the folders on the way so only the socket's own mode stands in the way.
  for (fs::path p = path.parent_path(); util::path_within(p.string(), home.root().string()); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child exits with 2 if it cannot drop to uid 65534. That fails the check below the same
    // way a successful connection would.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // _exit is used in the forked child so that the copy does not run the test framework's
    // teardown or destructors. Exit code 0 means the connection was refused.
    auto fd = mcp::connect_socket(mcp::SocketLocation{path, false}, 0);
    ::_exit(fd ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody reached the socket";
}

// While one client's add_web_font waits on a download that the web server holds, other
// clients are answered (web search of the same source included); once the download goes on the
// call answers as usual. A client that leaves mid-wait costs the server nothing.
TEST_F(McpServer, AClientWaitingOnADownloadHoldsUpNoOther) {
  // The fixture is shared by the whole test program. reset() clears what earlier tests set on it.
  auto& web = gbtest::WebFixture::get();
  struct Row {
    const char* hold;
    bool waiter_leaves;
  };
  for (const Row& row : {Row{"download-waits", false}, Row{"waiter-leaves", true}}) {
    SCOPED_TRACE(row.hold);
    web.reset();
    // Requests to /css2 are held under this name until release() below lets them continue.
    web.override_path("/css2", {{"hold", row.hold}});
    const fs::path path = tmp.path() / (std::string(row.hold) + ".sock");
    // TMPDIR points at the test's folder, so whatever the child writes there is removed together
    // with tmp.
    ServerChild server({"--path", path.string(), "--library", std::to_string(web.port()), web.ca_file().string()},
                       log_file(), {{"TMPDIR", tmp.path().string()}});

    Client waiter(path);
    waiter.send_call("add_web_font", {{"source", "google"}, {"id", "Open Sans"}});
    // Once a /css2 request for Google has been seen, the waiter's call is known to be inside the
    // held download.
    ASSERT_TRUE(await([&] {
      for (const auto& r : web.requests())
        if (r.host == "fonts.googleapis.com" && r.path == "/css2") return true;
      return false;
    })) << "the installation never asked for the family's files";
    // In the second round the waiter hangs up while its call is still held, and the server must
    // carry on regardless.
    if (row.waiter_leaves) waiter.close();

    Client other(path);
    EXPECT_EQ(other.request("ping"), Json::object());
    EXPECT_EQ(other.request("tools/list")["tools"].size(), 8u);
    EXPECT_EQ(other.call("search_fonts", {{"query", "dejavu"}}), "[]");
    const std::string web_found = other.call("search_fonts", {{"source", "google"}, {"query", "open"}});
    EXPECT_NE(web_found.find("\"family\": \"Open Sans\""), std::string::npos) << web_found;
    EXPECT_EQ(other.call("font_details", {{"family", "DejaVu Sans"}}), "error: No family named DejaVu Sans");
    if (!row.waiter_leaves) {
      // The held download means no reply has reached the waiter yet.
      EXPECT_FALSE(waiter.has_reply_waiting());
    }

    web.release(row.hold);
    if (!row.waiter_leaves) {
      // After the release, the waiter's first and only reply is the tool's success text.
      EXPECT_EQ(waiter.tool_reply(), "Added and activated Open Sans");
    }
    // Installed and active, whether or not anyone waits for the answer.
    std::string found;
    EXPECT_TRUE(await([&] {
      found = other.call("search_fonts", {{"query", "dejavu sans"}});
      // The polling ends only when a DejaVu Sans entry is listed and no listed entry reports
      // "activeStyles": 0.
      return found.find("\"activeStyles\": 0") == std::string::npos && found.find("DejaVu Sans") != std::string::npos;
    })) << found;
    // The temporary Client is closed at the end of this statement, so the final ping also proves a
    // fresh connection is still accepted.
    EXPECT_EQ(Client(path).request("ping"), Json::object());
    // A server that crashed during the round would already have exited, and running() would be
    // false.
    EXPECT_TRUE(server.running());
  }
}

TEST(McpServerInProcess, ASpawnedProgramInheritsNoSocket) {
  // Both objects are leaked on purpose so that the listener can keep using them after the test
  // returns.
  static gbtest::TempDir* dir = new gbtest::TempDir();  // the listener outlives the test
  static auto* app = new gbtest::TestApp();
  settings::Settings s;
  s.mcp = true;
  app->manage(std::make_shared<settings::State>(s));
  const auto location = mcp::fallback_socket_location(dir->path().string());
  mcp::start_agent_server(*app, location);
  auto fd = mcp::connect_socket(location);
  ASSERT_TRUE(fd) << fd.error();
  ASSERT_EQ(ping(*fd), kPong);  // the connection is accepted and served
  // /proc/self in the spawned ls is ls's own process. Socket descriptors show there as "socket:"
  // links, so none appearing means the listener and connection were not inherited.
  auto listing = util::run_process({"ls", "-l", "/proc/self/fd/"});
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->out.find("socket:"), std::string::npos) << listing->out;
  ::close(*fd);
}

}  // namespace
