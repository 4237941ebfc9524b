// The test build of the application: the same library as the release executable, plus
// WebDriver automation (--automation) and scripted dialogs (--dialog-answers <file>).
#include <csignal>

#include "mcp/cli.h"
#include "platform/shell/test_features.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  glyphbarn_lib::platform::enable_test_features();
  return glyphbarn_lib::mcp::run_cli(argc, argv);
}
