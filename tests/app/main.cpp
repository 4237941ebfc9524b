// The test build of the application: the command-line client and the window in one executable,
// plus WebDriver automation (--automation) and scripted dialogs (--dialog-answers <file>).
#include <csignal>

#include "app/run.h"
#include "mcp/cli.h"
#include "platform/shell/test_features.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  glyphbarn_lib::platform::enable_test_features();
  if (auto code = glyphbarn_lib::mcp::run_cli(argc, argv)) return *code;
  glyphbarn_lib::run(argc, argv);
}
