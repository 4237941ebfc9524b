#pragma once
// One logger per target ("glyphbarn_lib", "glyphbarn_lib::mcp", ...), all writing to standard
// error. GLYPHBARN_LOG holds level directives: a default level and/or target=level pairs,
// e.g. "warn,glyphbarn_lib::mcp=debug"; without it only errors are written.
// GLYPHBARN_LOG_STYLE: "always", "never" or "auto" (default) for colour.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace glyphbarn_lib::log {

// Reads the environment and configures every logger made afterwards (and those made before).
void init_from_env();

// The logger of a target, created on first use with the configured level.
std::shared_ptr<spdlog::logger> get(std::string_view target = "glyphbarn_lib");

// Flushes every logger (at quit).
void flush_all();

// The level directives of GLYPHBARN_LOG, parsed: comma-separated items, each a level (the
// default), "target=level", or a bare target (everything from it). Unknown levels are ignored.
struct Directives {
  spdlog::level::level_enum default_level = spdlog::level::err;
  std::map<std::string, spdlog::level::level_enum, std::less<>> targets;
};
Directives parse_directives(std::string_view text);
// The level of a target: the longest directive naming it or one of its parents
// ("glyphbarn_lib::mcp" covers "glyphbarn_lib::mcp::socket"), else the default.
spdlog::level::level_enum level_for(const Directives& directives, std::string_view target);

}  // namespace glyphbarn_lib::log
