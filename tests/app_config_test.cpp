#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/app_config.h"

TEST(AppConfig, BuiltInRecord) {
  const auto& c = glyphbarn_lib::app_config();
  EXPECT_EQ(c.product_name, "Glyphbarn");
  EXPECT_EQ(c.version, "1.0.1");
  EXPECT_EQ(c.identifier, "de.quillworkstudio.glyphbarn");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1240);
  EXPECT_EQ(c.window.height, 860);
  EXPECT_EQ(c.window.min_width, 900);
  EXPECT_EQ(c.window.min_height, 560);
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  EXPECT_TRUE(c.update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.update_endpoints[0].ends_with("/glyphbarn/latest.json"));
  EXPECT_EQ(c.update_pubkey.size(), 152u);
  // 96 grants for the window, one command granted twice.
  EXPECT_EQ(c.grant_count, 96u);
  EXPECT_EQ(c.granted_commands.size(), 95u);
  EXPECT_EQ(std::set<std::string>(c.granted_commands.begin(), c.granted_commands.end()).size(), 95u);
}

TEST(AppConfig, UnusableRecordIsAnError) {
  const char* cases[] = {"", "{}", "[1]", R"({"productName": 3})"};
  for (const char* text : cases) EXPECT_FALSE(glyphbarn_lib::parse_app_config(text)) << text;
}
