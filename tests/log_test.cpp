/*
 * Checks how a GLYPHBARN_LOG-style directive string becomes a level per logger target: the table
 * drives parse_directives and level_for directly, and the second test applies the environment
 * through init_from_env to loggers fetched with get, before and after it changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "util/log.h"

namespace lg = glyphbarn_lib::log;
using L = spdlog::level::level_enum;

TEST(LogDirectives, LevelPerTarget) {
  struct Case {
    const char* directives;
    const char* target;
    L level;
  };
  // Rules the rows fix: the longest matching target wins, matching is by whole "::" parts (mcpx is
  // not under mcp), a bare target means trace, case and spaces are ignored, and unknown levels or
  // empty entries fall back to err.
  const Case cases[] = {
      {"", "glyphbarn_lib", L::err},  // errors only by default
      {"warn", "glyphbarn_lib", L::warn},
      {"warn", "glyphbarn_lib::mcp", L::warn},
      {"warn,glyphbarn_lib::mcp=debug", "glyphbarn_lib::mcp", L::debug},
      {"warn,glyphbarn_lib::mcp=debug", "glyphbarn_lib::mcp::socket", L::debug},
      {"warn,glyphbarn_lib::mcp=debug", "glyphbarn_lib", L::warn},
      {"warn,glyphbarn_lib::mcp=debug", "glyphbarn_lib::mcpx", L::warn},  // whole names only
      {"glyphbarn_lib=info,glyphbarn_lib::db=trace", "glyphbarn_lib::db", L::trace},
      {"glyphbarn_lib=info,glyphbarn_lib::db=trace", "glyphbarn_lib::watcher", L::info},
      {"glyphbarn_lib::watcher", "glyphbarn_lib::watcher", L::trace},  // a bare target: everything
      {"glyphbarn_lib::watcher", "glyphbarn_lib", L::err},
      {" Debug , glyphbarn_lib::mcp = OFF ", "glyphbarn_lib::mcp", L::off},
      {" Debug , glyphbarn_lib::mcp = OFF ", "glyphbarn_lib", L::debug},
      {"warning", "x", L::warn},
      {"error", "x", L::err},
      {"loud", "x", L::err},  // unknown level ignored
      {"glyphbarn_lib=loud", "glyphbarn_lib", L::err},
      {"info,,", "x", L::info},
  };
  // Streaming the directives and target names the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(lg::level_for(lg::parse_directives(c.directives), c.target), c.level)
        << c.directives << " / " << c.target;
}

TEST(LogDirectives, EnvironmentConfiguresExistingAndNewLoggers) {
  ::unsetenv("GLYPHBARN_LOG");
  // Unset first so the baseline is err, whatever the caller's environment held.
  lg::init_from_env();
  auto lib = lg::get("glyphbarn_lib");
  EXPECT_EQ(lib->level(), L::err);

  ::setenv("GLYPHBARN_LOG", "warn,glyphbarn_lib::mcp=debug", 1);
  lg::init_from_env();
  // lib was fetched before the change, so re-init must update existing loggers.
  EXPECT_EQ(lib->level(), L::warn);
  EXPECT_EQ(lg::get("glyphbarn_lib::mcp")->level(), L::debug);
  // get hands back one logger per name.
  EXPECT_EQ(lg::get("glyphbarn_lib::mcp").get(), lg::get("glyphbarn_lib::mcp").get());

  ::unsetenv("GLYPHBARN_LOG");
  lg::init_from_env();
  // Clearing the variable drops the mcp override rather than keeping debug.
  EXPECT_EQ(lg::get("glyphbarn_lib::mcp")->level(), L::err);
}
