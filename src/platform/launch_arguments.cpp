/*
 * Keeps a copy of the process arguments in a function-local static; set_launch_arguments replaces
 * it and launch_arguments returns a reference.
 */
#include "platform/launch_arguments.h"

namespace glyphbarn_lib::platform {

namespace {

std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

const std::vector<std::string>& launch_arguments() { return storage(); }

void set_launch_arguments(int argc, char** argv) {
  auto& args = storage();
  args.clear();
  // A null argv entry is kept as an empty string.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

}  // namespace glyphbarn_lib::platform
