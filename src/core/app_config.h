#pragma once
// The built-in application configuration (identity, window, page, update feed, page grants),
// authored in app_config.json beside this file and compiled in.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib {

std::string_view embedded_app_config();  // the JSON text, generated at build time

struct WindowConfig {
  std::string label, url, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool resizable = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::string dev_url;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;  // Base64 of a minisign public-key file (152 characters)
  // Platform commands the page may call ("plugin|command"), for the window "main".
  std::vector<std::string> granted_commands;
  std::size_t grant_count = 0;
};

// Parses the embedded record; an unusable record is an error text.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);
// The parsed embedded record (parsed once; a broken build aborts with the error).
const AppConfig& app_config();

}  // namespace glyphbarn_lib
