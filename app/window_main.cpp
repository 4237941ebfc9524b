// `glyphbarn-app`: the application with its window, started by `glyphbarn`.
#include <csignal>

#include "app/run.h"
#include "platform/http.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  glyphbarn_lib::platform::http::global_init();
  glyphbarn_lib::run(argc, argv);
}
