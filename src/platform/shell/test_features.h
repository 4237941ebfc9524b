#pragma once
// Features only the test build (glyphbarn-test) has: WebDriver automation, scripted dialogs and
// a frozen clock for the shell.
// The release executable never enables them, so it has no --automation.
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace glyphbarn_lib::platform {

// Called by the test build's entry before anything else.
void enable_test_features();
bool test_features_enabled();

// Takes "--automation", "--frozen-clock" and "--dialog-answers <file>" out of `args` (argv[0] stays) when test
// features are enabled; leaves `args` alone otherwise.
ShellOptions take_test_options(std::vector<std::string>& args);

}  // namespace glyphbarn_lib::platform
