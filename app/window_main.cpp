// `glyphbarn-app`: the application with its window, started by `glyphbarn`.
#include <csignal>

#include "app/run.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  glyphbarn_lib::run(argc, argv);
}
