#pragma once
// The process arguments as the application's entry point received them (argv[0] included), kept
// for the set-up hook, which runs later on the main thread.
#include <string>
#include <vector>

namespace glyphbarn_lib::platform {

const std::vector<std::string>& launch_arguments();
void set_launch_arguments(int argc, char** argv);

}  // namespace glyphbarn_lib::platform
