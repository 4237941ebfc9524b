#pragma once
// The local HTTPS server that stands in for the web catalogues (tests/webfixture/server.py),
// started once per test process with a certificate authority made at start, and the route that
// sends every request of the HTTP layer to it. Requests never reach the network.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace gbtest {

struct LoggedRequest {
  std::string host, path, query, ua;
};

class WebFixture {
 public:
  // The process's one server (started on first use); routes requests to it, forgets earlier
  // requests and overrides.
  static WebFixture& get();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_; }
  const std::filesystem::path& folder() const { return folder_; }

  void route();  // every request to this server
  void down();   // every request to a closed local port, as with the server stopped

  std::vector<LoggedRequest> requests() const;  // since the last reset()
  // Replaces the answer of a path: {"status": 404}, {"html": true} or {"file": "/path"}; with
  // {"hold": "<name>"} the request waits, unanswered, until release(<name>).
  void override_path(const std::string& path, const glyphbarn_lib::util::json::Json& answer);
  // Frees the requests held under `name`, those waiting now and any that come later.
  void release(const std::string& name);
  void reset();  // routed, no overrides, an empty request log

  ~WebFixture();

 private:
  WebFixture();
  void write_overrides() const;
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path folder_, ca_;
  glyphbarn_lib::util::json::Json overrides_ = glyphbarn_lib::util::json::Json::object();
};

}  // namespace gbtest
