// The reference for the command-line client's start: a program that does nothing, linked with
// the same shared libraries as `glyphbarn` (the C++ runtime and its unwinder among them, which an
// exception path needs).
#include <stdexcept>

int main(int argc, char**) {
  if (argc > 99) throw std::runtime_error("never");
  return 0;
}
