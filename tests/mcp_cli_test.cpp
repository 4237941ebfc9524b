// The command-line client in process: which road the arguments take, the request it writes,
// how it reads the reply, the start of the application and the --mcp relay, against fake
// servers on the socket of a temporary HOME. Standard streams are memory files or pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "mcp/cli.h"
#include "mcp/socket.h"
#include "support/test_app.h"

using namespace glyphbarn_lib;
namespace fs = std::filesystem;

namespace {

// A stream held in memory: written by the client, read back by the test.
class MemFile {
 public:
  explicit MemFile(const std::string& content = "") : fd_(::memfd_create("stream", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buf[65536];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
};

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A server on the agent socket's path that hands each accepted connection to `serve`, one after
// the other, on its own thread. Closing the listener ends it.
class FakeServer {
 public:
  using Serve = std::function<void(int connection)>;
  FakeServer(const fs::path& path, Serve serve) : path_(path), serve_(std::move(serve)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = mcp::socket_address(path);
    EXPECT_TRUE(addr);
    fs::remove(path);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0) << path;
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++connections_;
        serve_(c);
        ::close(c);
      }
    });
  }
  ~FakeServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(listener_);
    fs::remove(path_);
  }
  int connections() const { return connections_; }

 private:
  fs::path path_;
  Serve serve_;
  int listener_ = -1;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Reads one request line, records it, answers `reply` (in one write, or byte by byte).
struct VerbServer {
  std::string reply;
  bool byte_by_byte = false;
  std::mutex mutex;
  std::vector<std::string> requests;

  FakeServer::Serve serve() {
    return [this](int c) {
      std::string line;
      char ch;
      while (::read(c, &ch, 1) == 1) {
        line.push_back(ch);
        if (ch == '\n') break;
      }
      {
        std::lock_guard lock(mutex);
        requests.push_back(line);
      }
      if (!byte_by_byte) {
        send_all(c, reply);
      } else {
        for (char b : reply)
          if (!send_all(c, std::string_view(&b, 1))) break;
      }
    };
  }
};

// A temporary HOME with its own data folder, where the client looks for the socket.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "data" / app_config().identifier);
    socket_path_ = mcp::mcp_socket_path();
    ASSERT_EQ(socket_path_, dir_.path() / "data" / app_config().identifier / "mcp.sock");
  }

  // Hooks that record instead of acting; `on_sleep` runs at each pause between attempts.
  mcp::CliHooks hooks(int in, int out, int err) {
    mcp::CliHooks h;
    h.run = [this] { ++runs_; };
    h.launch = [this] {
      ++launches_;
      return watch_;
    };
    h.sleep = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(200));
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
    h.has_display = [] { return true; };
    h.in = in;
    h.out = out;
    h.err = err;
    return h;
  }

  struct Outcome {
    std::optional<int> code;
    std::string out, err;
  };
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    MemFile in(input), out, err;
    auto code = mcp::run_cli(args, hooks(in.fd(), out.fd(), err.fd()));
    return {code, out.text(), err.text()};
  }

  gbtest::TempDir dir_;
  fs::path socket_path_;
  int runs_ = 0, launches_ = 0, sleeps_ = 0;
  std::function<void(int)> on_sleep_;
  mcp::StartWatch watch_;  // what `launch` gives
};

const std::string kTextReply = R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"done","type":"text"}]}})"
                               "\n";

std::string request(const std::string& arguments, const std::string& tool) {
  return R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)" + arguments + R"(,"name":")" + tool +
         "\"}}\n";
}

TEST_F(CliTest, ArgumentsChooseTheRoadAndTheRequest) {
  enum Road { kRun, kUsage, kTool, kRelay, kBadText };
  struct Case {
    std::vector<std::string> args;
    Road road;
    std::string request;  // for kTool
  };
  const std::string usage = std::string(mcp::kUsage) + "\n" + mcp::kUsageNote + "\n";
  const std::string here = fs::current_path().string();
  const Case cases[] = {
      {{}, kRun, ""},
      {{"Search", "x"}, kRun, ""},
      {{"activate"}, kRun, ""},
      {{"deactivate"}, kRun, ""},
      {{"check", "a", "b"}, kRun, ""},
      {{"check"}, kRun, ""},
      {{"similar"}, kRun, ""},
      {{"/some/font.otf"}, kRun, ""},
      {{"help", "me"}, kUsage, ""},
      {{"--help", "x", "y"}, kUsage, ""},
      {{"--mcp", "extra"}, kRelay, ""},
      {{"search"}, kTool, request(R"({"query":""})", "search_fonts")},
      {{"search", "Open", "Sans"}, kTool, request(R"({"query":"Open Sans"})", "search_fonts")},
      {{"activate", "Inter", "Open Sans"}, kTool, request(R"({"families":["Inter","Open Sans"]})", "activate_fonts")},
      {{"deactivate", "Inter"}, kTool, request(R"({"families":["Inter"]})", "deactivate_fonts")},
      {{"similar", "Open", "Sans"}, kTool, request(R"({"family":"Open Sans"})", "similar_fonts")},
      {{"check", "doc.idml"}, kTool, request(R"({"path":")" + here + R"(/doc.idml"})", "check_document_fonts")},
      {{"check", "/abs/./doc.idml"}, kTool, request(R"({"path":"/abs/./doc.idml"})", "check_document_fonts")},
      {{"search", "caf\xc3\xa9 \"q\""}, kTool, request(R"({"query":"café \"q\""})", "search_fonts")},
      {{"check", "/tmp/caf\xe9.pdf"}, kBadText, ""},
      {{"activate", "Inter", "\xff"}, kBadText, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    VerbServer server{kTextReply};
    FakeServer fake(socket_path_, server.serve());
    runs_ = launches_ = 0;
    auto r = run(c.args);
    EXPECT_EQ(launches_, 0);
    switch (c.road) {
      case kRun:
        EXPECT_EQ(r.code, std::nullopt);
        EXPECT_EQ(runs_, 1);
        EXPECT_EQ(r.out + r.err, "");
        break;
      case kUsage:
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, usage);
        break;
      case kTool:
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "done\n");
        EXPECT_EQ(server.requests, std::vector<std::string>{c.request});
        break;
      case kRelay:
        // Standard input is empty: the server sees its end at once and its reply is relayed.
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kTextReply);
        EXPECT_EQ(server.requests, std::vector<std::string>{""});
        break;
      case kBadText:
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "glyphbarn: arguments must be valid UTF-8\n");
        EXPECT_EQ(r.out, "");
        break;
    }
    if (c.road != kRun) {
      EXPECT_EQ(runs_, 0);
    }
    if (c.road != kTool && c.road != kRelay) {
      EXPECT_EQ(fake.connections(), 0);
    }
  }
}

TEST(CliOperand, RelativeOperandIsJoinedToTheFolderLexically) {
  struct Case {
    std::string operand, folder, expected;
  };
  const Case cases[] = {
      {"brochure.pdf", "/home/me", "/home/me/brochure.pdf"},
      {"./docs//a.pdf", "/home/me", "/home/me/docs/a.pdf"},
      // ".." stays: "/home/me" may be a link, and only the kernel knows its parent.
      {"../x/./a.pdf", "/home/me", "/home/me/../x/a.pdf"},
      {"a.pdf", "/", "/a.pdf"},
      {".", "/home/me", "/home/me"},
      {"/already/abs.pdf", "/home/me", "/already/abs.pdf"},
      {"", "/home/me", ""},
      {"a.pdf", "", "a.pdf"},
      {"a.pdf", "relative", "a.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operand + " in " + c.folder);
    EXPECT_EQ(mcp::absolute_operand(c.operand, c.folder), c.expected);
  }
}

TEST_F(CliTest, ReplyDecidesTextStreamAndExitCode) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<int> code;  // none: the application is started instead
    std::string out, err;
    bool byte_by_byte = false;
  };
  // A reply whose text puts a two-byte character across the 8,192-byte mark of the line.
  const std::string prefix = R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":")";
  const std::string long_text = std::string(8191 - prefix.size(), 'a') + "\xc3\xa9" + "z";
  const std::string across = prefix + long_text + "\"}]}}\n";
  ASSERT_EQ(across.substr(8191, 2), "\xc3\xa9");
  const Case cases[] = {
      {"a text", kTextReply, 0, "done\n", ""},
      {"isError true",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"`path` must be absolute","type":"text"}],"isError":true}})"
       "\n",
       1, "", "`path` must be absolute\n"},
      {"isError as a string",
       R"({"result":{"content":[{"text":"kept","type":"text"}],"isError":"true"}})"
       "\n",
       0, "kept\n", ""},
      {"an error reply",
       R"({"error":{"code":-32601,"message":"unknown method"},"id":1,"jsonrpc":"2.0"})"
       "\n",
       0, "no answer\n", ""},
      {"empty content",
       R"({"result":{"content":[]}})"
       "\n",
       0, "no answer\n", ""},
      {"numeric text",
       R"({"result":{"content":[{"text":3}]}})"
       "\n",
       0, "no answer\n", ""},
      {"duplicate members",
       R"({"id":1,"id":1,"result":{"content":[{"text":"twice"}]}})"
       "\n",
       0, "twice\n", ""},
      {"only the first line counts", "{\"result\":{\"content\":[{\"text\":\"first\"}]}}\n{\"x\":\xff}\n", 0, "first\n",
       ""},
      {"a close without a reply", "", 1, "", "no answer\n"},
      {"a close in the middle of a reply", R"({"result":{"content":[{"te)", 1, "", "no answer\n"},
      {"not JSON", "Hello\n", 0, "no answer\n", ""},
      {"a line without its end", R"({"result":{"content":[{"text":"cut"}]}})", 0, "cut\n", ""},
      {"invalid UTF-8", "{\"result\":{\"content\":[{\"text\":\"\xc3(\"}]}}\n", std::nullopt, "", ""},
      {"byte by byte, a character across 8,192 bytes", across, 0, long_text + "\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbServer server{c.reply, c.byte_by_byte};
    FakeServer fake(socket_path_, server.serve());
    runs_ = 0;
    auto r = run({"search", "x"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(runs_, c.code ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CliTest, WithoutDisplayAVerbSaysSoAtOnce) {
  auto run_with = [&](const std::vector<std::string>& args) {
    MemFile in, out, err;
    auto h = hooks(in.fd(), out.fd(), err.fd());
    h.has_display = [] { return false; };
    auto code = mcp::run_cli(args, h);
    return Outcome{code, out.text(), err.text()};
  };
  // No socket, no display: no start, no wait.
  auto r = run_with({"search", "dejavu"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "glyphbarn: no display found (set DISPLAY or WAYLAND_DISPLAY), so the app can't start\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(launches_, 0);
  EXPECT_EQ(sleeps_, 0);

  // --mcp keeps its own road: it starts the application and waits, then names the socket.
  r = run_with({"--mcp"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("glyphbarn: can't reach the Glyphbarn app at ", 0), 0u) << r.err;
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(sleeps_, 50);

  // A running application answers whether or not a display is set.
  VerbServer server{kTextReply};
  FakeServer fake(socket_path_, server.serve());
  launches_ = sleeps_ = 0;
  r = run_with({"search", "dejavu"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(launches_, 0);
}

TEST_F(CliTest, VerbStartsTheApplicationAndWaitsForItsSocket) {
  // No server at all: one start, 50 more attempts, then the verb gives up.
  auto gone = run({"search", "x"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "glyphbarn: the app isn't running\n");
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(sleeps_, 50);

  // A server that appears during the 7th pause answers the 7th attempt.
  launches_ = sleeps_ = 0;
  VerbServer server{kTextReply};
  std::optional<FakeServer> fake;
  on_sleep_ = [&](int n) {
    if (n == 7) fake.emplace(socket_path_, server.serve());
  };
  auto found = run({"activate", "Inter"});
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.out, "done\n");
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(sleeps_, 7);
  EXPECT_EQ(server.requests, std::vector<std::string>{request(R"({"families":["Inter"]})", "activate_fonts")});
}

// A started application that ends with a reason stops the wait at the next attempt, for a verb
// and for the relay alike; one that ended handing over to a running instance (no reason) does
// not, since that instance's socket may still come.
TEST_F(CliTest, AStartedApplicationThatEndedGivesItsOwnReason) {
  const std::string reason = "glyphbarn: can't open display :99, so the app can't start";
  int asked = 0;
  watch_ = [&]() -> std::optional<std::string> {
    if (++asked < 3) return std::nullopt;
    return reason;
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"search", "x"}, {"--mcp"}}) {
    asked = launches_ = sleeps_ = 0;
    auto r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, reason + "\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(launches_, 1) << args[0];
    EXPECT_EQ(sleeps_, 3) << args[0];
  }

  // Handed over: the wait goes on, and the socket that appears is used.
  VerbServer server{kTextReply};
  std::optional<FakeServer> fake;
  watch_ = [] { return std::optional<std::string>(); };
  on_sleep_ = [&](int n) {
    if (n == 5) fake.emplace(socket_path_, server.serve());
  };
  launches_ = sleeps_ = 0;
  auto found = run({"search", "x"});
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.out, "done\n");
  EXPECT_EQ(sleeps_, 5);
}

// An application already starting or running for this library (its lock held): the client
// waits for its socket instead of starting another, also without a display; when that
// application's start failed and it still shows why, the client says the same at once; when it
// goes away without serving, the client starts one itself.
TEST_F(CliTest, AnApplicationAlreadyThereIsWaitedForOrItsFailureSaid) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool display;
    const char* reason;  // the lock is held; with this failure reason when set
    int gone_after;      // pauses after which the lock is let go (0: never)
    int serve_at;        // the pause during which the socket appears (0: never)
    std::optional<int> code;
    std::string out, err;
    int launches, sleeps;
  };
  const char* failed = "Failed to setup app: Not a directory";
  const std::string said = std::string("glyphbarn: ") + failed + "\n";
  const Case cases[] = {
      {"starting", {"search", "x"}, true, nullptr, 0, 4, 0, "done\n", "", 0, 4},
      {"starting, no display", {"search", "x"}, false, nullptr, 0, 4, 0, "done\n", "", 0, 4},
      {"relay, no display", {"--mcp"}, false, nullptr, 0, 4, 0, "done\n", "", 0, 4},
      {"failed", {"search", "x"}, true, failed, 0, 0, 1, "", said, 0, 0},
      {"failed, relay", {"--mcp"}, true, failed, 0, 0, 1, "", said, 0, 0},
      {"gone", {"activate", "Inter"}, true, nullptr, 3, 6, 0, "done\n", "", 1, 6},
      {"never serves", {"search", "x"}, true, nullptr, 0, 0, 1, "", "glyphbarn: the app isn't running\n", 0, 50},
  };
  for (const auto& c : cases) {
    launches_ = sleeps_ = 0;
    VerbServer server{kTextReply};
    std::optional<FakeServer> fake;
    on_sleep_ = [&](int n) {
      if (n == c.serve_at) fake.emplace(socket_path_, server.serve());
    };
    MemFile in(c.args[0] == "--mcp" ? request(R"({"query":"x"})", "search_fonts") : ""), out, err;
    auto h = hooks(in.fd(), out.fd(), err.fd());
    h.has_display = [&] { return c.display; };
    h.running = [&]() -> RunningInstance {
      if (c.gone_after > 0 && sleeps_ >= c.gone_after) return {};
      RunningInstance other;
      other.held = true;
      if (c.reason) other.reason = c.reason;
      return other;
    };
    auto code = mcp::run_cli(c.args, h);
    EXPECT_EQ(code, c.code) << c.what;
    if (c.args[0] == "--mcp" && c.code == 0)
      EXPECT_NE(out.text().find("done"), std::string::npos) << c.what;
    else
      EXPECT_EQ(out.text(), c.out) << c.what;
    EXPECT_EQ(err.text(), c.err) << c.what;
    EXPECT_EQ(launches_, c.launches) << c.what;
    EXPECT_EQ(sleeps_, c.sleeps) << c.what;
  }
}

// The lock as the client sees it, held by another process: free before, held while that process
// lives (with the reason it writes after a failed start), free again once it has ended however it
// ended; a second taker is told it is held. A data folder that is not a folder moves the lock to
// a private folder of the runtime folder, so a failed start can still be found.
TEST_F(CliTest, TheLibraryLockIsSeenWhileItsHolderLives) {
  const fs::path runtime = dir_.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path data = dir_.path() / "data" / app_config().identifier;
  for (bool data_is_a_file : {false, true}) {
    if (data_is_a_file) {
      fs::remove_all(data);
      std::ofstream(data) << "not a folder";
    }
    EXPECT_FALSE(running_instance().held) << data_is_a_file;
    int ready[2], finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char taken = take_instance_lock() == InstanceLock::Taken ? 'y' : 'n';
      if (data_is_a_file) report_failure_to_later_clients("Failed to setup app: Not a directory");
      (void)!::write(ready[1], &taken, 1);
      char c;
      (void)!::read(finish[0], &c, 1);
      ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y') << data_is_a_file;
    const RunningInstance seen = running_instance();
    EXPECT_TRUE(seen.held) << data_is_a_file;
    EXPECT_EQ(take_instance_lock(), InstanceLock::Held) << data_is_a_file;
    EXPECT_EQ(seen.reason,
              data_is_a_file ? std::optional<std::string>("Failed to setup app: Not a directory") : std::nullopt);
    const auto lock = instance_lock_path();
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->parent_path(),
              data_is_a_file ? runtime / (app_config().identifier + "-" + std::to_string(::getuid())) : data);
    // The child ends by a signal: the kernel lets go of its lock all the same.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
    EXPECT_FALSE(running_instance().held) << data_is_a_file;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Reads everything until the client's end of input, then sends all of it back and closes.
struct EchoServer {
  std::string received;
  FakeServer::Serve serve() {
    return [this](int c) {
      received = read_all(c);
      send_all(c, received);
    };
  }
};

TEST_F(CliTest, RelayPassesBytesUnchangedBothWays) {
  const std::vector<std::string> inputs = {
      "{\"id\":1,\"method\":\"ping\"}\r\n",
      std::string(100 * 1024, 'x') + "\n",
      "\r",
      "",
      std::string("no end of line \0 with a NUL", 27),
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    EchoServer server;
    FakeServer fake(socket_path_, server.serve());
    auto r = run({"--mcp"}, input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(server.received, input);
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, RelayHandsOnEachLineAsItArrivesAndEndsWithTheServer) {
  // A line-by-line server: each request line is answered at once; at the end of input the
  // last answer still arrives before the connection closes.
  FakeServer fake(socket_path_, [](int c) {
    std::string line;
    char ch;
    while (::read(c, &ch, 1) == 1) {
      line.push_back(ch);
      if (ch == '\n') {
        send_all(c, "re:" + line);
        line.clear();
      }
    }
    send_all(c, "bye\n");
  });
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  MemFile err;
  std::optional<int> code;
  std::thread client([&] {
    code = mcp::run_cli(std::vector<std::string>{"--mcp"}, hooks(in[0], out[1], err.fd()));
    ::close(out[1]);
  });
  auto next_line = [&] {
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1) {
      line.push_back(ch);
      if (ch == '\n') break;
    }
    return line;
  };
  // The answer to the first line arrives while standard input is still open.
  ASSERT_TRUE(write_all(in[1], "one\ntw"));
  EXPECT_EQ(next_line(), "re:one\n");
  ASSERT_TRUE(write_all(in[1], "o\n"));
  EXPECT_EQ(next_line(), "re:two\n");
  ::close(in[1]);
  EXPECT_EQ(read_all(out[0]), "bye\n");
  client.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.text(), "");
  ::close(in[0]);
  ::close(out[0]);
}

TEST_F(CliTest, RelayWithoutSocketNamesThePath) {
  auto r = run({"--mcp"}, "{}\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "glyphbarn: can't reach the Glyphbarn app at " + socket_path_.string() +
                       ". Is it installed and running?\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(launches_, 1);
}

TEST_F(CliTest, ClosedStandardInputCountsAsEndOfInput) {
  EchoServer server;
  FakeServer fake(socket_path_, server.serve());
  MemFile out, err;
  const int closed = 987;  // a descriptor number that is not open
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  auto code = mcp::run_cli(std::vector<std::string>{"--mcp"}, hooks(closed, out.fd(), err.fd()));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(server.received, "");
}

TEST_F(CliTest, UnwritableOutputGivesExitCodeOne) {
  // A pipe whose reader has gone: no text, no retry, exit code 1.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  MemFile in, err;
  EXPECT_EQ(mcp::run_cli(std::vector<std::string>{"help"}, hooks(in.fd(), p[1], err.fd())), 1);
  VerbServer server{kTextReply};
  FakeServer fake(socket_path_, server.serve());
  EXPECT_EQ(mcp::run_cli(std::vector<std::string>{"search", "x"}, hooks(in.fd(), p[1], err.fd())), 1);
  EXPECT_EQ(err.text(), "");
  std::signal(SIGPIPE, previous);
  ::close(p[1]);
}

}  // namespace
