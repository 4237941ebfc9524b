#pragma once
// Features only the test build (glyphbarn-test) has: WebDriver automation, scripted dialogs, a
// frozen clock for the shell, printing straight to a PDF file and a log of the event loop's
// stalls.
// The release executable never enables them, so it has no --automation.
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace glyphbarn_lib::platform {

// Called by the test build's entry before anything else.
void enable_test_features();
bool test_features_enabled();

// Takes "--automation", "--frozen-clock", "--dialog-answers <file>", "--print-to <file.pdf>" and
// "--stall-log <file>" out of `args` (argv[0] stays) when test features are enabled; leaves
// `args` alone otherwise.
ShellOptions take_test_options(std::vector<std::string>& args);

// The error text for a test-only option that must not pass silently in a release build (one that
// would otherwise be read as a file to open), or nothing.
std::optional<std::string> refused_test_option(const std::vector<std::string>& args);

}  // namespace glyphbarn_lib::platform
