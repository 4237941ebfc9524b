/*
 * Runs a Python HTTPS server as a child process, one per test process, and drives it through files
 * in a shared folder and a pipe. The constructor reads a single JSON line holding the port and CA
 * file from the child's stdout. After that, overrides are written to overrides.json, the request
 * log is read back from requests.log, and release lines go to the child's stdin. get() resets on
 * every call, so each test starts routed, with no overrides and no logged requests.
 */
#include "support/web_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/http.h"
#include "support/test_app.h"
#include "util/json.h"

extern char** environ;

namespace gbtest {
namespace fs = std::filesystem;
namespace http = glyphbarn_lib::platform::http;

WebFixture& WebFixture::get() {
  static WebFixture fixture;
  fixture.reset();
  return fixture;
}

WebFixture::WebFixture() {
  http::global_init();
  char tmpl[] = "/tmp/gb-webfixture-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  folder_ = tmpl;
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below still hand it
  // in[0] as stdin and out[1] as stdout.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = std::string(GB_SOURCE_DIR) + "/tests/webfixture/server.py";
  std::string dir = folder_.native();
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), dir.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("can't start the web fixture server");
  pid_ = pid;
  stdin_fd_ = in[1];
  std::string line;
  // Reads one byte at a time up to the first newline, so nothing past the ready line is consumed;
  // an EOF from a child that died ends the loop with whatever was read.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto ready = glyphbarn_lib::util::json::parse_strict(line);
  // A line without "port", including an empty one from a child that exited, throws with the text
  // that was received.
  if (!ready || !ready->contains("port")) throw std::runtime_error("the web fixture server did not start: " + line);
  port_ = static_cast<std::uint16_t>((*ready)["port"].get<int>());
  ca_ = (*ready)["ca"].get<std::string>();
}

WebFixture::~WebFixture() {
  // Closing the child's stdin comes before waitpid, which blocks until the child exits; only then
  // is its folder removed.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// The route's time limit caps every request; the largest download the tests ask for (64 MiB over
// TLS from the fixture server) has to fit in it on a loaded two-core machine. Tests of stalls set
// their own short limit.
void WebFixture::route() { http::use_test_route(http::TestRoute{port_, ca_.native(), std::chrono::seconds(60)}); }

void WebFixture::down() { http::use_closed_test_route(); }

std::vector<LoggedRequest> WebFixture::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(folder_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    auto j = glyphbarn_lib::util::json::parse_strict(line);
    // Lines that do not parse as strict JSON are skipped rather than failing the read.
    if (!j) continue;
    out.push_back({(*j)["host"].get<std::string>(), (*j)["path"].get<std::string>(), (*j)["query"].get<std::string>(),
                   (*j)["ua"].get<std::string>()});
  }
  return out;
}

void WebFixture::override_path(const std::string& path, const glyphbarn_lib::util::json::Json& answer) {
  overrides_[path] = answer;
  write_overrides();
}

void WebFixture::release(const std::string& name) {
  const std::string line = "release " + name + "\n";
  if (::write(stdin_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("can't reach the web fixture server");
}

void WebFixture::write_overrides() const {
  // Writing a temporary file and then renaming it replaces overrides.json in one step, so the
  // server never sees a half-written file.
  std::ofstream(folder_ / "overrides.json.tmp") << glyphbarn_lib::util::json::dump(overrides_);
  fs::rename(folder_ / "overrides.json.tmp", folder_ / "overrides.json");
}

void WebFixture::reset() {
  overrides_ = glyphbarn_lib::util::json::Json::object();
  write_overrides();
  std::error_code ec;
  // A missing log is not an error; the error_code absorbs it.
  fs::remove(folder_ / "requests.log", ec);
  route();
}

}  // namespace gbtest
