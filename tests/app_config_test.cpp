/*
 * Checks the built-in application record against its JSON data file, read from the source tree,
 * and checks that unusable configuration text is rejected. Product name and identifier are
 * compared to literals, while version and window sizes come from the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/app_config.h"
#include "support/files.h"
#include "util/json.h"

// The version and the window's sizes are the data file's, read here from the file itself.
TEST(AppConfig, BuiltInRecord) {
  const auto& c = glyphbarn_lib::app_config();
  auto file = glyphbarn_lib::util::json::parse_strict(gbtest::read_bytes(GB_SOURCE_DIR "/src/core/app_config.json"));
  ASSERT_TRUE(file) << file.error();
  const auto& window = (*file)["window"];
  EXPECT_EQ(c.product_name, "Glyphbarn");
  EXPECT_EQ(c.version, (*file)["version"].get<std::string>());
  EXPECT_EQ(c.identifier, "de.quillworkstudio.glyphbarn");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, window["width"].get<int>());
  EXPECT_EQ(c.window.height, window["height"].get<int>());
  EXPECT_EQ(c.window.min_width, window["minWidth"].get<int>());
  EXPECT_EQ(c.window.min_height, window["minHeight"].get<int>());
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  EXPECT_TRUE(c.update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.update_endpoints[0].ends_with("/glyphbarn/latest.json"));
  EXPECT_EQ(c.update_pubkey.size(), 152u);
  // 96 grants for the window, one command granted twice.
  EXPECT_EQ(c.grant_count, 96u);
  EXPECT_EQ(c.granted_commands.size(), 95u);
  // The set has as many entries as the list, so the list holds no duplicates even though one
  // command is granted twice.
  EXPECT_EQ(std::set<std::string>(c.granted_commands.begin(), c.granted_commands.end()).size(), 95u);
}

TEST(AppConfig, UnusableRecordIsAnError) {
  // Empty text, an empty object, an array, and a product name of the wrong type are each refused.
  const char* cases[] = {"", "{}", "[1]", R"({"productName": 3})"};
  for (const char* text : cases) EXPECT_FALSE(glyphbarn_lib::parse_app_config(text)) << text;
}
