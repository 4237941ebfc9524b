#pragma once
// One agent connection to an application, served by the real protocol and tool calls on a
// socket pair: a test writes `tools/call` lines and reads the replies as an agent does.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "mcp/protocol.h"
#include "util/json.h"

namespace gbtest {

class AgentConnection {
 public:
  explicit AgentConnection(glyphbarn_lib::AppHandle& app) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    server_ = std::thread([this, &app] { glyphbarn_lib::mcp::handle_mcp_connection(fds_[1], app); });
  }
  ~AgentConnection() {
    ::shutdown(fds_[0], SHUT_WR);
    server_.join();
    ::close(fds_[0]);
  }
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // The `result` member of the reply to one tool call.
  glyphbarn_lib::util::json::Json call(const std::string& name, const glyphbarn_lib::util::json::Json& args) {
    using glyphbarn_lib::util::json::Json;
    std::string line = glyphbarn_lib::util::json::dump(Json{
                           {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}) +
                       "\n";
    EXPECT_EQ(::send(fds_[0], line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    std::string reply;
    char c;
    while (::read(fds_[0], &c, 1) == 1 && c != '\n') reply.push_back(c);
    return Json::parse(reply)["result"];
  }

 private:
  int fds_[2];
  std::thread server_;
};

}  // namespace gbtest
