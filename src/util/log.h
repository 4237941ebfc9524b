#pragma once
// One logger per target ("glyphbarn_lib", "glyphbarn_lib::mcp", ...), all writing to standard
// error. GLYPHBARN_LOG holds level directives: a default level and/or target=level pairs,
// e.g. "warn,glyphbarn_lib::mcp=debug"; without it only errors are written.
// GLYPHBARN_LOG_STYLE: "always", "never" or "auto" (default) for colour.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace glyphbarn_lib::log {

// Reads the environment and configures every logger made afterwards (and those made before).
void init_from_env();

// The logger of a target, created on first use with the configured level.
std::shared_ptr<spdlog::logger> get(std::string_view target = "glyphbarn_lib");

// Flushes every logger (at quit).
void flush_all();

}  // namespace glyphbarn_lib::log
