/*
 * Keeps one spdlog logger per target name in a map guarded by g_mutex, each writing to standard
 * error with a level taken from the parsed directives. get creates a missing logger from whatever
 * configuration is current at that moment. init_from_env replaces that configuration and
 * re-applies level and colour mode to every logger already made. Loggers created before
 * init_from_env runs start at the default error level with automatic colour.
 */
#include "util/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace glyphbarn_lib::log {
namespace {

struct Config {
  Directives directives;
  spdlog::color_mode color = spdlog::color_mode::automatic;
};

std::mutex g_mutex;
// g_config and g_loggers are touched only while g_mutex is held; make_logger relies on its caller,
// get, holding it.
Config g_config;
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> g_loggers;

bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  std::string t(text);
  // Levels match in any case, so "WARN" and "Warning" both give warn; on false, out is left
  // unchanged.
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "trace")
    out = spdlog::level::trace;
  else if (t == "debug")
    out = spdlog::level::debug;
  else if (t == "info")
    out = spdlog::level::info;
  else if (t == "warn" || t == "warning")
    out = spdlog::level::warn;
  else if (t == "error")
    out = spdlog::level::err;
  else if (t == "off")
    out = spdlog::level::off;
  else
    return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::shared_ptr<spdlog::logger> make_logger(std::string_view target) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(g_config.color);
  auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
  logger->set_level(level_for(g_config.directives, target));
  // Messages at warn or above are flushed as soon as they are written.
  logger->flush_on(spdlog::level::warn);
  return logger;
}

}  // namespace

Directives parse_directives(std::string_view text) {
  Directives out;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    // With no comma left, rest becomes empty and the loop ends after this item; empty items from
    // ",," or a trailing comma are skipped.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    spdlog::level::level_enum lvl;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level such as "info" sets the default, and any other bare word becomes a target at
      // trace. A later item overwrites an earlier one.
      if (parse_level(item, lvl))
        out.default_level = lvl;
      else
        out.targets[std::string(item)] = spdlog::level::trace;  // a bare target: everything
    } else if (parse_level(trim(item.substr(eq + 1)), lvl)) {
      out.targets[std::string(trim(item.substr(0, eq)))] = lvl;
    }
  }
  return out;
}

spdlog::level::level_enum level_for(const Directives& directives, std::string_view target) {
  spdlog::level::level_enum level = directives.default_level;
  std::size_t best = 0;
  for (const auto& [prefix, lvl] : directives.targets) {
    // A prefix must end at a "::" boundary, so "a::b" covers "a::b::c" but not "a::bc". Two
    // different keys of equal length cannot both match.
    bool match = target == prefix || (target.size() > prefix.size() && target.starts_with(prefix) &&
                                      target.substr(prefix.size()).starts_with("::"));
    if (match && prefix.size() >= best) {
      best = prefix.size();
      level = lvl;
    }
  }
  return level;
}

void init_from_env() {
  std::lock_guard lock(g_mutex);
  Config config;
  // Without GLYPHBARN_LOG the fresh Config keeps err as its default; any style other than "always"
  // or "never" keeps automatic colour.
  if (const char* env = std::getenv("GLYPHBARN_LOG")) config.directives = parse_directives(env);
  if (const char* style = std::getenv("GLYPHBARN_LOG_STYLE")) {
    std::string_view s(style);
    if (s == "always")
      config.color = spdlog::color_mode::always;
    else if (s == "never")
      config.color = spdlog::color_mode::never;
  }
  g_config = std::move(config);
  for (auto& [name, logger] : g_loggers) {
    logger->set_level(level_for(g_config.directives, name));
    for (auto& sink : logger->sinks())
      if (auto s = std::dynamic_pointer_cast<spdlog::sinks::stderr_color_sink_mt>(sink))
        s->set_color_mode(g_config.color);
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  // The std::less<> comparator lets find take the string_view without building a std::string.
  auto it = g_loggers.find(target);
  if (it != g_loggers.end()) return it->second;
  auto logger = make_logger(target);
  g_loggers.emplace(std::string(target), logger);
  return logger;
}

void flush_all() {
  std::lock_guard lock(g_mutex);
  for (auto& [name, logger] : g_loggers) logger->flush();
}

}  // namespace glyphbarn_lib::log
