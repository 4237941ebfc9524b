/*
 * Turns the compiled-in JSON text into an AppConfig once per process, parsed strictly and with
 * every field required; a record that cannot be read stops the program at the first use of
 * app_config.
 */
#include "core/app_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "util/json.h"

namespace glyphbarn_lib {

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  try {
    // Our own data, but read strictly all the same: a repeated key would silently win.
    auto parsed = util::json::parse_strict(json_text);
    if (!parsed) return std::unexpected("invalid application configuration: " + parsed.error());
    const auto& j = *parsed;
    // Each at() throws on a missing key and each get() on a wrong type; the catch below turns
    // either one into an error text.
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    c.description = j.at("description").get<std::string>();
    const auto& w = j.at("window");
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.resizable = w.at("resizable").get<bool>();
    c.dev_url = j.at("frontend").at("devUrl").get<std::string>();
    c.update_endpoints = j.at("updater").at("endpoints").get<std::vector<std::string>>();
    c.update_pubkey = j.at("updater").at("pubkey").get<std::string>();
    // Only capabilities that name this window's label count. grant_count counts every grant, while
    // granted_commands keeps each command once: two grants of "a|b" give a count of 2 and one
    // entry.
    for (const auto& cap : j.at("capabilities")) {
      const auto windows = cap.at("windows").get<std::vector<std::string>>();
      if (std::find(windows.begin(), windows.end(), c.window.label) == windows.end()) continue;
      for (const auto& g : cap.at("grants")) {
        ++c.grant_count;
        auto cmd = g.at("command").get<std::string>();
        if (std::find(c.granted_commands.begin(), c.granted_commands.end(), cmd) == c.granted_commands.end())
          c.granted_commands.push_back(std::move(cmd));
      }
    }
    // Checked after parsing, so a zero or negative width or height fails even when every key is
    // present.
    if (c.window.width <= 0 || c.window.height <= 0) return std::unexpected("invalid window size");
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid application configuration: ") + e.what());
  }
}

const AppConfig& app_config() {
  // A function-local static is built once, and C++ makes its initialisation thread-safe, so
  // callers racing on the first use parse only once.
  static const AppConfig config = [] {
    auto parsed = parse_app_config(embedded_app_config());
    if (!parsed) {
      std::fprintf(stderr, "error while building Glyphbarn: %s\n", parsed.error().c_str());
      std::exit(1);
    }
    return *parsed;
  }();
  return config;
}

}  // namespace glyphbarn_lib
