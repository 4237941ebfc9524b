/*
 * A process-wide atomic flag gates the test build's command-line options. enable_test_features
 * sets it and nothing clears it. While it is set, take_test_options moves the recognised options
 * into ShellOptions and leaves the other arguments in their order. While it is clear,
 * take_test_options changes nothing and refused_test_option names the first --print-to or
 * --stall-log it finds.
 */
#include "platform/shell/test_features.h"

#include <atomic>

namespace glyphbarn_lib::platform {
namespace {
std::atomic<bool> g_enabled{false};
}

void enable_test_features() { g_enabled = true; }
bool test_features_enabled() { return g_enabled; }

ShellOptions take_test_options(std::vector<std::string>& args) {
  ShellOptions options;
  if (!g_enabled) return options;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Index 0 is never matched. An option whose value is missing, such as a trailing
    // "--stall-log", falls through to `rest` unchanged.
    if (i > 0 && args[i] == "--automation") {
      options.automation = true;
    } else if (i > 0 && args[i] == "--frozen-clock") {
      options.frozen_clock = true;
    } else if (i > 0 && args[i] == "--dialog-answers" && i + 1 < args.size()) {
      options.dialog_answers_file = args[++i];
    } else if (i > 0 && args[i] == "--print-to" && i + 1 < args.size()) {
      options.print_to = args[++i];
    } else if (i > 0 && args[i] == "--stall-log" && i + 1 < args.size()) {
      options.stall_log = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return options;
}

std::optional<std::string> refused_test_option(const std::vector<std::string>& args) {
  if (g_enabled) return std::nullopt;
  // Only these two options are checked; the others pass on as ordinary arguments.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--print-to" || args[i] == "--stall-log") return args[i] + " is only available in the test build";
  return std::nullopt;
}

}  // namespace glyphbarn_lib::platform
