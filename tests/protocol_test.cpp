/*
 * protocol_json builds one JSON document with a "commands" array and an "events" array. The test
 * checks both against their sources: one row per command_table entry with no repeated name, and
 * one per kEvents row. Spot checks cover each row's runs mode, its ordered argument list, its
 * answer notation and that notation parsed into a shape tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/command_table.h"
#include "app/protocol.h"
#include "core/events.h"
#include "util/json.h"

using glyphbarn_lib::util::json::OJson;

// The protocol file the build writes for the page's tests holds the table and the event list
// as they stand; spot checks on rows whose keys and types the page relies on.
TEST(Protocol, HoldsEveryCommandWithItsArgumentsAndEveryEventWithItsShape) {
  // protocol_json can fail, so its error text is printed when it does.
  auto protocol = glyphbarn_lib::protocol_json();
  ASSERT_TRUE(protocol) << protocol.error();
  const auto& commands = (*protocol)["commands"];
  ASSERT_EQ(commands.size(), glyphbarn_lib::command_table().size());
  std::set<std::string> names;
  for (const auto& c : commands) names.insert(c["name"].get<std::string>());
  // The set collapses repeated names, so equal sizes mean every name is unique.
  EXPECT_EQ(names.size(), commands.size());

  // Returns a copy of the first row with that name, or null if no row has it.
  auto row = [&](std::string_view name) -> OJson {
    for (const auto& c : commands)
      if (c["name"] == name) return c;
    return nullptr;
  };
  EXPECT_EQ(row("apply_font")["runs"], "task");
  // Arguments keep their declared order, each with its key and a type such as int, opt_int, text,
  // record or paths.
  EXPECT_EQ(row("apply_font")["args"].dump(), R"([{"key":"id","type":"int"},{"key":"bundleId","type":"text"}])");
  EXPECT_EQ(row("save_smart_filter")["runs"], "task");
  EXPECT_EQ(row("library_health")["runs"], "task");
  EXPECT_EQ(row("set_settings")["runs"], "main");
  EXPECT_EQ(row("save_smart_filter")["args"].dump(),
            R"([{"key":"id","type":"opt_int"},{"key":"name","type":"text"},{"key":"rules","type":"record"}])");
  EXPECT_EQ(row("import_paths")["args"].dump(), R"([{"key":"paths","type":"paths"}])");
  EXPECT_EQ(row("app_info")["args"].dump(), "[]");

  // Each row's answer with its tree, the records it names written out.
  for (const auto& c : commands) {
    EXPECT_TRUE(c["answer"].is_string() && !c["answer"].get<std::string>().empty()) << c["name"];
    EXPECT_TRUE(c["shape"].is_object() && c["shape"].contains("type")) << c["name"];
  }
  // A named answer such as Memberships is written out as the full object tree of its fields.
  EXPECT_EQ(row("face_chars")["answer"], "int[]");
  EXPECT_EQ(row("face_chars")["shape"].dump(), R"({"type":"list","of":{"type":"int"}})");
  EXPECT_EQ(row("family_memberships")["answer"], "Memberships");
  EXPECT_EQ(row("family_memberships")["shape"].dump(),
            R"({"type":"object","fields":[{"key":"collections","shape":{"type":"list","of":{"type":"int"}}},)"
            R"({"key":"tags","shape":{"type":"list","of":{"type":"int"}}}]})");

  const auto& events = (*protocol)["events"];
  ASSERT_EQ(events.size(), std::size(glyphbarn_lib::kEvents));
  for (const auto& e : events) {
    if (e["name"] != "kit://progress") continue;
    EXPECT_EQ(e.dump(), R"({"name":"kit://progress","payload":"[int, int]",)"
                        R"("shape":{"type":"tuple","items":[{"type":"int"},{"type":"int"}]}})");
  }
}
