// `glyphbarn-app`: the application with its window, started by `glyphbarn`.
#include <csignal>

#include "app/run.h"
#include "core/instance_lock.h"
#include "platform/http.h"
#include "util/app_start.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // First, before any thread or started program could inherit it.
  glyphbarn_lib::util::take_start_report();
  glyphbarn_lib::adopt_instance_lock();
  glyphbarn_lib::platform::http::global_init();
  glyphbarn_lib::run(argc, argv);
}
