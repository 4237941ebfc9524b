// The test build of the application: the command-line client and the window in one executable,
// plus WebDriver automation (--automation) and scripted dialogs (--dialog-answers <file>).
// Web requests go to the local test server named by GLYPHBARN_TEST_HTTPS_PORT and
// GLYPHBARN_TEST_CA (tests/webfixture/server.py), or else to a closed local port: the test
// build never reaches the network.
#include <csignal>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "mcp/cli.h"
#include "platform/http.h"
#include "platform/shell/test_features.h"
#include "util/app_start.h"

namespace {

void route_web_requests() {
  namespace http = glyphbarn_lib::platform::http;
  const char* port = std::getenv("GLYPHBARN_TEST_HTTPS_PORT");
  const char* ca = std::getenv("GLYPHBARN_TEST_CA");
  if (port && ca && *ca) {
    try {
      http::use_test_route(http::TestRoute{static_cast<std::uint16_t>(std::stoul(port)), ca});
      return;
    } catch (const std::exception&) {
    }
  }
  http::use_closed_test_route();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  glyphbarn_lib::platform::http::global_init();
  route_web_requests();
  glyphbarn_lib::platform::enable_test_features();
  if (auto code = glyphbarn_lib::mcp::run_cli(argc, argv)) return *code;
  glyphbarn_lib::util::take_start_report();
  glyphbarn_lib::run(argc, argv);
}
