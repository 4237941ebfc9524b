#pragma once
// The activation road every caller takes: the page command `set_active`, removal of families,
// the agent tools, web-font installation and Apply Font.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::commands {

// Runs the activation (library::activate_families) on the blocking pool and waits for it: the
// number of files that failed, or an error text (a body that failed with an exception gives
// "activation failed: " and its description). Call it from a task or a plain thread, never
// from the blocking pool itself (call library::activate_families there).
std::expected<std::uint64_t, std::string> set_families_active(AppHandle& app, std::vector<std::string> families,
                                                              bool on);

}  // namespace glyphbarn_lib::commands
