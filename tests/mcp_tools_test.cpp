// The agent's tool list and tool calls over a library app, and the texts the tools answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_commands.h"
#include "app/command_table.h"
#include "app/dispatch.h"
#include "mcp/protocol.h"
#include "mcp/tool_texts.h"
#include "mcp/tools.h"
#include "support/agent_connection.h"
#include "support/library_app.h"
#include "support/library_rows.h"
#include "support/web_fixture.h"
#include "support/writer_queue.h"
#include "util/json.h"

using namespace glyphbarn_lib;
using util::json::Json;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// ---- Tool list ----

TEST(McpToolList, EightToolsWithTheirExactSchemas) {
  // The tool list's order is part of what is pinned, not only its set of names.
  Json tools = mcp::list_tools();
  Strings names;
  for (const auto& t : tools) names.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names, (Strings{"search_fonts", "font_details", "activate_fonts", "deactivate_fonts", "add_web_font",
                            "check_document_fonts", "similar_fonts", "font_pairings"}));
  // dump writes keys sorted, so these strings pin every description, enum and default text byte
  // for byte.
  EXPECT_EQ(
      util::json::dump(tools[0]),
      R"({"description":"Search font families by name, designer or foundry.","inputSchema":{"properties":{"category":{"enum":["Sans Serif","Serif","Slab Serif","Monospace","Script","Display","Symbol","Icon"],"type":"string"},"limit":{"description":"Default 25","type":"integer"},"query":{"type":"string"},"source":{"description":"Default: library","enum":["library","system","google","fontshare","fontsquirrel"],"type":"string"}},"type":"object"},"name":"search_fonts"})");
  EXPECT_EQ(
      util::json::dump(tools[4]),
      R"({"description":"Download a family from a free web source into the library and activate it. Use search_fonts with that source first to get the id.","inputSchema":{"properties":{"id":{"type":"string"},"source":{"enum":["google","fontshare","fontsquirrel"],"type":"string"}},"required":["source","id"],"type":"object"},"name":"add_web_font"})");
  EXPECT_EQ(
      util::json::dump(tools[2]["inputSchema"]),
      R"({"properties":{"families":{"description":"Family names, e.g. [\"Inter\"]","items":{"type":"string"},"type":"array"}},"required":["families"],"type":"object"})");
  // Indices 1, 5, 6 and 7 are font_details, check_document_fonts, similar_fonts and font_pairings,
  // each with exactly one required field.
  for (int i : {1, 5, 6, 7}) EXPECT_EQ(tools[i]["inputSchema"]["required"].size(), 1u) << i;
}

// ---- Result texts ----

TEST(McpToolTexts, PrettyDocumentsWithEscapesEmptiesAndScores) {
  library::FamilySummary f;
  f.name = "\xC3\x89t\xC3\xA9 \"Q\"\x01";
  f.styles = 3;
  f.active = 1;
  f.variable = true;
  f.classification = "Serif";
  f.foundry = "A\\B";
  // With limit 1, only one of the two identical families appears. Keys are sorted, the indent is
  // two spaces, and \x01, the quotes and the backslash are escaped while the other bytes pass
  // through.
  EXPECT_EQ(mcp::pretty(mcp::family_search_json({f, f}, 1)),
            "[\n  {\n    \"activeStyles\": 1,\n    \"category\": \"Serif\",\n    \"family\": \"\xC3\x89t\xC3\xA9 "
            "\\\"Q\\\"\\u0001\",\n    \"foundry\": \"A\\\\B\",\n    \"styles\": 3,\n    \"variable\": true\n  }\n]");
  // An empty array comes out as "[]" on a single line, not split across two lines.
  EXPECT_EQ(mcp::pretty(mcp::family_search_json({}, 25)), "[]");
  EXPECT_EQ(mcp::similar_families_text({}), "[]");
  EXPECT_EQ(mcp::document_reports_text({}), "[]");

  std::vector<similar::SimilarFamily> sims(3);
  const float scores[] = {1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
  for (int i = 0; i < 3; ++i) {
    sims[i].name = "S" + std::to_string(i);
    sims[i].default_id = i + 10;
    sims[i].classification = "Sans Serif";
    sims[i].score = scores[i];
    sims[i].reason = "r\t";
  }
  sims[2].system = true;
  std::string text = mcp::similar_families_text(sims);
  // Similar families keep a fixed field order rather than sorted keys, and a whole score is
  // written as 1.0.
  EXPECT_TRUE(
      text.starts_with("[\n  {\n    \"name\": \"S0\",\n    \"defaultId\": 10,\n    \"classification\": "
                       "\"Sans Serif\",\n    \"system\": false,\n    \"score\": 1.0,\n    \"reason\": \"r\\t\"\n  },"))
      << text;
  EXPECT_NE(text.find("\"score\": 0.5,"), std::string::npos);
  // A NaN score is written as null.
  EXPECT_NE(text.find("\"system\": true,\n    \"score\": null,"), std::string::npos);

  // The fields are path, name, fonts and error. The unread report has no fonts and an error text;
  // the read one has fonts and no error.
  docscan::DocumentReport unread{"/d/a.pdf", "a.pdf", {}, "file too large"};
  docscan::DocumentReport read{
      "/d/b.idml", "b.idml", {{"Inter-Bold", "available", "Inter", 7}, {"Gone", "missing", {}, {}}}, {}};
  EXPECT_EQ(
      mcp::document_reports_text({unread, read}),
      "[\n  {\n    \"path\": \"/d/a.pdf\",\n    \"name\": \"a.pdf\",\n    \"fonts\": [],\n    \"error\": \"file too "
      "large\"\n  },\n  {\n    \"path\": \"/d/b.idml\",\n    \"name\": \"b.idml\",\n    \"fonts\": [\n      {\n        "
      "\"name\": \"Inter-Bold\",\n        \"status\": \"available\",\n        \"family\": \"Inter\",\n        "
      "\"faceId\": 7\n      },\n      {\n        \"name\": \"Gone\",\n        \"status\": \"missing\",\n        "
      "\"family\": null,\n        \"faceId\": null\n      }\n    ],\n    \"error\": null\n  }\n]");
}

TEST(McpToolTexts, LicenceObjectWithAndWithoutRecord) {
  library::LicenseInfo open{"open", std::nullopt, ""};
  // With no record, "record" is null, and the embedded text is kept even when empty.
  EXPECT_EQ(util::json::dump(mcp::license_json(open)), R"({"embedded":"","record":null,"status":"open"})");
  library::License rec;
  rec.kind = "desktop";
  rec.seats = 5;
  rec.web = true;
  library::LicenseInfo licensed{"licensed", rec, "OFL"};
  EXPECT_EQ(
      util::json::dump(mcp::license_json(licensed)),
      R"({"embedded":"OFL","record":{"app":false,"desktop":false,"expires":"","invoice":"","kind":"desktop","notes":"","purchased":"","seats":5,"url":"","vendor":"","web":true},"status":"licensed"})");
}

// ---- Tool calls ----

class McpTools : public ::testing::Test {
 protected:
  // Access for agents is on from the start, and tests that need it off use set_access.
  gbtest::LibraryApp lib{[] {
    settings::Settings s;
    s.mcp = true;
    return s;
  }()};

  // Connecting the agent commands before each test lets tool calls reach the page's command
  // handlers.
  void SetUp() override { connect_agent_commands(lib.app); }

  void add(const std::string& family, const std::string& source = "library", const std::string& category = "Sans Serif",
           const std::string& path = "") {
    gbtest::FaceRow row;
    row.family = family;
    row.source = source;
    row.classification = category;
    row.path = path;
    // Each family gets a single Regular face. Its designer "D " plus the family name lets the
    // designer-search check find it.
    row.ps_name = family + "-Regular";
    row.designer = "D " + family;
    row.foundry = "F";
    gbtest::insert_face(*lib.db, row);
  }
  // call_tool is called directly, skipping the protocol, so results are the plain text or error.
  mcp::ToolOutcome call(const std::string& name, const Json& args) { return mcp::call_tool(lib.app, name, args); }
  std::string ok(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.error();
    // On failure this returns "", so the comparison after it also fails but the test goes on.
    return r ? *r : "";
  }
  std::string err(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args.dump() << " answered " << *r;
    // The same pattern in the other direction: on an unexpected success this returns "".
    return r ? "" : r.error();
  }
  Strings families(const std::string& text) {
    Strings out;
    // The text must be a JSON array of objects with "family", as both library and web searches
    // return.
    for (const auto& e : Json::parse(text)) out.push_back(e["family"].get<std::string>());
    return out;
  }
  void set_access(bool on) {
    auto s = settings::snapshot_settings(lib.app);
    s.mcp = on;
    // The settings state is replaced while the app runs, and each tool call reads the current
    // value.
    lib.app.state<settings::State>()->replace(s);
  }
};

TEST_F(McpTools, TheGateRefusesEveryNameUntilAccessIsOnWithoutReconnecting) {
  set_access(false);
  gbtest::AgentConnection conn(lib.app);
  for (const char* name : {"search_fonts", "font_details", "activate_fonts", "deactivate_fonts", "add_web_font",
                           "check_document_fonts", "similar_fonts", "font_pairings", "", "nope"}) {
    Json r = conn.call(name, Json::object());
    // Every name, including "" and an unknown one, gets the same access-off result before the name
    // is even looked at.
    EXPECT_EQ(r, (Json{{"content", {{{"text", mcp::kAccessOffText}, {"type", "text"}}}}, {"isError", true}})) << name;
  }
  EXPECT_EQ(
      mcp::kAccessOffText,
      "Agent access is turned off. Enable it in Glyphbarn \xE2\x86\x92 Settings \xE2\x86\x92 \"Allow AI agents\".");
  set_access(true);
  // After access is turned on, the same connection gets the normal unknown-tool answer, so the
  // setting is read on every call.
  EXPECT_EQ(conn.call("nope", nullptr)["content"][0]["text"], "unknown tool nope");
  EXPECT_EQ(conn.call("", nullptr)["content"][0]["text"], "unknown tool ");
  Json searched = conn.call("search_fonts", nullptr);
  EXPECT_FALSE(searched.contains("isError"));
  EXPECT_EQ(searched["content"][0]["text"], "[]");
  set_access(false);
  EXPECT_EQ(conn.call("search_fonts", nullptr)["content"][0]["text"], mcp::kAccessOffText);
}

TEST_F(McpTools, LibrarySearchLimitSourceQueryAndCategory) {
  // 205 families make the 200 cap visible. %03d gives names "Fam 000" to "Fam 204".
  for (int i = 0; i < 205; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Fam %03d", i);
    add(name);
  }
  add("Alpha Mono", "library", "Monospace");
  add("Sys Grotesk", "system");

  struct LimitRow {
    Json limit;
    std::size_t count;
  };
  // Only a whole number of JSON integer type counts as a limit: 0 is raised to 1 and 1000 is cut
  // to 200. Negatives, 10.5, "10", 3.0 and true all fall back to 25.
  for (const auto& row : std::vector<LimitRow>{{nullptr, 25},
                                               {0, 1},
                                               {1, 1},
                                               {3, 3},
                                               {200, 200},
                                               {1000, 200},
                                               {-5, 25},
                                               {10.5, 25},
                                               {"10", 25},
                                               {3.0, 25},
                                               {true, 25}}) {
    Json args = Json::object();
    if (!row.limit.is_null()) args["limit"] = row.limit;
    EXPECT_EQ(Json::parse(ok("search_fonts", args)).size(), row.count) << args.dump();
  }

  // Anything but "system" or a web source searches the library (never the system fonts).
  for (const char* source : {"library", "Google", "LIBRARY", "nowhere"}) {
    // "Google" and "LIBRARY" are not exact source names, so they search the library like "nowhere"
    // does.
    EXPECT_EQ(families(ok("search_fonts", {{"source", source}, {"query", "alpha"}})), Strings{"Alpha Mono"}) << source;
    EXPECT_EQ(families(ok("search_fonts", {{"source", source}, {"query", "grotesk"}})), Strings{}) << source;
  }
  EXPECT_EQ(families(ok("search_fonts", {{"source", "system"}})), Strings{"Sys Grotesk"});
  // A non-string source also searches the library, so the system family stays hidden.
  EXPECT_EQ(families(ok("search_fonts", {{"source", 5}, {"query", "grotesk"}})), Strings{});

  // The library search trims; an empty category adds no condition.
  EXPECT_EQ(families(ok("search_fonts", {{"query", " alpha"}})), Strings{"Alpha Mono"});
  EXPECT_EQ(families(ok("search_fonts", {{"query", "mono"}, {"category", ""}})), Strings{"Alpha Mono"});
  EXPECT_EQ(families(ok("search_fonts", {{"category", "Monospace"}})), Strings{"Alpha Mono"});
  EXPECT_EQ(families(ok("search_fonts", {{"query", "D Alpha"}})), Strings{"Alpha Mono"});  // designer
  // The entry is a library family that has not been activated, so "activeStyles" is 0.
  EXPECT_EQ(Json::parse(ok("search_fonts", {{"query", "alpha"}}))[0], (Json{{"activeStyles", 0},
                                                                            {"category", "Monospace"},
                                                                            {"family", "Alpha Mono"},
                                                                            {"foundry", "F"},
                                                                            {"styles", 1},
                                                                            {"variable", false}}));
}

TEST_F(McpTools, WebSearchLowerCasesWithoutTrimmingAndMatchesCategoryExactly) {
  gbtest::WebFixture::get().reset();
  // The cache folder must exist for the web catalog.
  fs::create_directories(lib.paths->cache_dir);
  // Families are listed in catalog order, not sorted.
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}})), (Strings{"Roboto", "Open Sans", "Caveat", "Fira Code",
                                                                           "\xC3\x89"
                                                                           "b\xC3\xA8"
                                                                           "ne Display"}));
  // Web queries ignore case but keep spaces, so " open" matches nothing. A query can also match
  // beyond the family name, as "matteson" shows.
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"query", "OPEN"}})), Strings{"Open Sans"});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"query", " open"}})), Strings{});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"query", "matteson"}})), Strings{"Open Sans"});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"},
                                         {"query",
                                          "\xC3\x89"
                                          "B"}})),
            Strings{"\xC3\x89"
                    "b\xC3\xA8"
                    "ne Display"});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"category", "Monospace"}})), Strings{"Fira Code"});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"category", "monospace"}})), Strings{});
  // Unlike the library search, an empty web category is still matched exactly and finds nothing.
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"category", ""}})), Strings{});
  EXPECT_EQ(families(ok("search_fonts", {{"source", "google"}, {"limit", 2}})), (Strings{"Roboto", "Open Sans"}));
  Json open = Json::parse(ok("search_fonts", {{"source", "google"}, {"query", "open"}}))[0];
  EXPECT_EQ(open, (Json{{"category", "Sans Serif"},
                        {"family", "Open Sans"},
                        {"id", "Open Sans"},
                        {"license", "Open source (OFL / Apache)"},
                        {"styles", 5}}));

  gbtest::WebFixture::get().down();
  fs::remove_all(lib.paths->cache_dir);
  fs::create_directories(lib.paths->cache_dir);
  // The catalog cache is emptied while the fixture is down, so the catalog cannot be loaded from
  // anywhere and the call fails.
  EXPECT_TRUE(err("search_fonts", {{"source", "fontshare"}}).starts_with("Couldn't load the catalog"));
  // The fixture is reset for the tests that follow.
  gbtest::WebFixture::get().reset();
}

TEST_F(McpTools, FontDetailsFromLibraryOrSystemFaces) {
  add("Alpha Mono");
  add("Only System", "system");
  library::License rec;
  rec.kind = "desktop";
  // The licence record is stored on the writer queue, and the test waits for it before querying.
  ASSERT_TRUE(gbtest::in_queue([&] { return library::store_license(*lib.db, "Alpha Mono", rec); }));

  Json doc = Json::parse(ok("font_details", {{"family", "ALPHA mono"}}));
  // The family is found regardless of case, and "family" repeats the requested text as given.
  EXPECT_EQ(doc["family"], "ALPHA mono");
  EXPECT_EQ(doc["designer"], "D Alpha Mono");
  EXPECT_EQ(doc["version"], "");
  EXPECT_EQ(doc["license"]["status"], "licensed");
  EXPECT_EQ(doc["license"]["record"]["kind"], "desktop");
  EXPECT_EQ(doc["styles"], (Json::array({{{"active", false},
                                          {"italic", false},
                                          {"postscriptName", "Alpha Mono-Regular"},
                                          {"style", "Regular"},
                                          {"weight", 400}}})));

  // System faces are found as well, and they have no licence record.
  Json sys = Json::parse(ok("font_details", {{"family", "only system"}}));
  EXPECT_EQ(sys["styles"].size(), 1u);
  EXPECT_TRUE(sys["license"]["record"].is_null());

  EXPECT_EQ(err("font_details", {{"family", "Nobody"}}), "No family named Nobody");
  EXPECT_EQ(err("font_details", {{"family", 3}}), "`family` is required");
  // Arguments that are not an object with a string "family" are refused. The key's case also
  // matters, as "Family" shows.
  EXPECT_EQ(err("font_details", Json::array({"Alpha Mono"})), "`family` is required");
  EXPECT_EQ(err("similar_fonts", Json::object()), "`family` is required");
  EXPECT_EQ(err("font_pairings", {{"Family", "Alpha Mono"}}), "`family` is required");
  // A family that is known nowhere gives an empty list, not an error.
  EXPECT_EQ(ok("similar_fonts", {{"family", "Unknown To Vectors"}}), "[]");
  EXPECT_EQ(ok("font_pairings", {{"family", "Unknown To Vectors"}}), "[]");
}

TEST_F(McpTools, ActivationCountsNamesAndReportsFailedFiles) {
  add("Alpha Mono", "library", "Monospace", "/lib/alpha.ttf");
  add("Beta", "library", "Serif", "/lib/beta.ttf");

  lib.app.clear_events();
  // The count covers the string names given, whether or not they exist. The 5 is skipped, so
  // "Alpha Mono" and "Nope" make 2.
  EXPECT_EQ(ok("activate_fonts", {{"families", {"Alpha Mono", 5, "Nope"}}}), "Activated 2 families");
  EXPECT_EQ(lib.count("SELECT active FROM font WHERE path = '/lib/alpha.ttf'"), 1);
  lib.app.drain();
  EXPECT_FALSE(lib.app.events_named("activation://progress").empty());
  EXPECT_FALSE(lib.app.events_named("fonts://changed").empty());

  // A count of one uses the singular "family".
  EXPECT_EQ(ok("activate_fonts", {{"families", {"Nope"}}}), "Activated 1 family");
  lib.fm->refuse_register("/lib/beta.ttf");
  // Refusing the Beta file adds a failed-file note. The family is still counted, and "beta"
  // matches regardless of case.
  EXPECT_EQ(ok("activate_fonts", {{"families", {"beta"}}}),
            "Activated 1 family; 1 files failed (another font with the same PostScript name may be active)");
  // A duplicate name is counted twice.
  EXPECT_EQ(ok("deactivate_fonts", {{"families", {"Alpha Mono", "Alpha Mono"}}}), "Deactivated 2 families");
  EXPECT_EQ(lib.count("SELECT active FROM font WHERE path = '/lib/alpha.ttf'"), 0);

  const std::string needs =
      "`families` needs 1\xE2\x80\x93"
      "500 names";
  Json five_hundred = Json::array(), too_many = Json::array();
  for (int i = 0; i < 500; ++i) five_hundred.push_back("N" + std::to_string(i));
  too_many = five_hundred;
  too_many.push_back("one more");
  EXPECT_EQ(ok("activate_fonts", {{"families", five_hundred}}), "Activated 500 families");
  // An array of 501 names, an empty array, an array with no strings, a lone string and null are
  // all refused with the same range text. An array mixing strings with other values was accepted
  // above.
  for (const Json& bad : {Json{{"families", too_many}}, Json{{"families", Json::array()}}, Json{{"families", {1, 2}}},
                          Json{{"families", "Alpha Mono"}}, Json(nullptr)}) {
    // Only the first 60 characters of the arguments are printed, so the 501-name case does not
    // flood the failure output.
    EXPECT_EQ(err("activate_fonts", bad), needs) << bad.dump().substr(0, 60);
    EXPECT_EQ(err("deactivate_fonts", bad), needs);
  }
}

// The page's activation and an agent's deactivation sent right after it: the agent's, which
// arrived last, wins every round.
TEST_F(McpTools, AgentActivationTakesItsTurnAfterThePagesEarlierOne) {
  add("Alpha Mono", "library", "Monospace", "/lib/alpha.ttf");
  int reversed = 0;
  for (int round = 0; round < 30; ++round) {
    std::optional<CommandResult> page;
    // The page's activation is queued with a callback, and the agent's deactivation follows right
    // after it.
    ASSERT_TRUE(invoke_handler(lib.app, "set_active", {{"families", {"Alpha Mono"}}, {"on", true}},
                               [&](CommandResult r) { page = std::move(r); }));
    EXPECT_EQ(ok("deactivate_fonts", {{"families", {"Alpha Mono"}}}), "Deactivated 1 family");
    // The loop pumps the app until the page's activation has answered, so the final state can be
    // read.
    ASSERT_TRUE(lib.app.pump_until([&] { return page.has_value(); }));
    EXPECT_EQ(*page, "0");
    // Any round that ends with the font active means the page's earlier activation ran after the
    // agent's deactivation.
    if (lib.count("SELECT active FROM font WHERE path = '/lib/alpha.ttf'") != 0) ++reversed;
  }
  EXPECT_EQ(reversed, 0) << "rounds that ended active";
  lib.app.drain();
}

// An agent's activation, then the page's removal of some of those families while it runs
// (registrations slowed): the removal, received last, withdraws what the activation registered;
// no file stays registered without its row.
TEST_F(McpTools, PageRemovalAfterAnAgentsActivationLeavesNothingRegisteredWithoutItsRow) {
  std::atomic<bool> registering{false};
  // Each registration sleeps 20 ms and raises the flag, so the removal below is sent while the
  // activation is partway through.
  lib.fm->on_call([&](const gbtest::FakeFontManager::Call& call) {
    if (call.op != "register") return;
    registering = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  Strings families;
  for (int i = 0; i < 6; ++i) families.push_back("Race " + std::to_string(i));
  int stale = 0;
  for (int round = 0; round < 10; ++round) {
    // New file paths every round keep this round's rows apart from registrations left over from
    // earlier rounds.
    for (int i = 0; i < 6; ++i)
      add(families[i], "library", "Sans Serif",
          "/lib/race-" + std::to_string(round) + "-" + std::to_string(i) + ".ttf");
    registering = false;
    std::thread agent([&] { (void)call("activate_fonts", {{"families", families}}); });
    while (!registering) std::this_thread::yield();
    std::optional<CommandResult> removed;
    ASSERT_TRUE(invoke_handler(lib.app, "remove_families",
                               {{"families", Strings(families.begin(), families.begin() + 3)}},
                               [&](CommandResult r) { removed = std::move(r); }));
    // The agent's call is joined before pumping, so its activation has finished when the removal's
    // result is awaited.
    agent.join();
    ASSERT_TRUE(lib.app.pump_until([&] { return removed.has_value(); }));
    EXPECT_TRUE(*removed) << removed->error();
    for (const auto& [path, scope] : lib.fm->registered()) {
      // A registered path with no row of its own is a stale registration.
      if (lib.count("SELECT COUNT(*) FROM font WHERE path = '" + path + "'") != 0) continue;
      ++stale;
      lib.fm->set_scope(path, 0);  // counted once
    }
    // Back to the start: the rest removed too.
    ASSERT_TRUE(lib.call("remove_families", {{"families", families}}));
  }
  EXPECT_EQ(stale, 0) << "registrations left without their row";
  lib.app.drain();
}

TEST_F(McpTools, DocumentCheckPaths) {
  // A relative path and an empty one are both refused as not absolute, while a non-string path
  // counts as missing.
  EXPECT_EQ(err("check_document_fonts", {{"path", "doc.pdf"}}), "`path` must be absolute");
  EXPECT_EQ(err("check_document_fonts", {{"path", ""}}), "`path` must be absolute");
  EXPECT_EQ(err("check_document_fonts", {{"path", 5}}), "`path` is required");
  auto note = lib.root / "note.txt";
  std::ofstream(note) << "not a document";
  // A readable file that is not a document gives an empty list, not an error.
  EXPECT_EQ(ok("check_document_fonts", {{"path", note.string()}}), "[]");
  // A document that cannot be read is reported, not failed.
  Json reports = Json::parse(ok("check_document_fonts", {{"path", (lib.root / "gone.pdf").string()}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0]["error"].is_string());
  // The missing file gets one report with an error text and no fonts.
  EXPECT_EQ(reports[0]["fonts"], Json::array());
}

TEST_F(McpTools, AddWebFontReadsSourceFirstAndWordsTheInstallation) {
  EXPECT_EQ(err("add_web_font", {{"id", "Roboto"}}), "`source` is required");
  EXPECT_EQ(err("add_web_font", {{"source", "google"}}), "`id` is required");
  // The source is checked before the id, and a non-string id counts as missing.
  EXPECT_EQ(err("add_web_font", {{"source", "google"}, {"id", 1}}), "`id` is required");

  gbtest::WebFixture::get().reset();
  fs::create_directories(lib.paths->cache_dir);
  // An id that is not in the catalog fails with the id and the source named in the message.
  EXPECT_EQ(err("add_web_font", {{"source", "google"}, {"id", "Not In The Catalogue"}}),
            "Couldn't add Not In The Catalogue from google");
}

TEST(McpToolsInstall, TheInstallationsAnswerBecomesTheText) {
  settings::Settings s;
  s.mcp = true;
  gbtest::LibraryApp lib(s);
  struct Seen {
    std::string command;
    Json args;
  };
  // The state is shared through shared_ptr, so the runner's copies and the test see the same
  // command, arguments and answer.
  auto seen = std::make_shared<Seen>();
  auto answer = std::make_shared<CommandResult>();
  auto runner = std::make_shared<mcp::PageCommandRunner>();
  runner->run = [seen, answer](AppHandle&, std::string_view command, const Json& args) {
    seen->command = command;
    seen->args = args;
    return *answer;
  };
  // Once managed, this runner receives the command that add_web_font sends.
  lib.app.manage(runner);
  const Json args{{"source", "google"}, {"id", "Open Sans"}};

  *answer = std::string(R"(["Open Sans"])");
  // A JSON array naming the family becomes the "Added and activated" text.
  EXPECT_EQ(mcp::call_tool(lib.app, "add_web_font", args), mcp::ToolOutcome("Added and activated Open Sans"));
  EXPECT_EQ(seen->command, "webfont_install");
  // The tool's source and id become "provider" and a one-element "ids" list for webfont_install.
  EXPECT_EQ(seen->args, (Json{{"provider", "google"}, {"ids", {"Open Sans"}}}));
  *answer = std::string("[]");
  // An empty array means nothing was installed, and this is reported as a failure.
  EXPECT_EQ(mcp::call_tool(lib.app, "add_web_font", args),
            mcp::ToolOutcome(std::unexpected("Couldn't add Open Sans from google")));
  *answer = std::unexpected(std::string("unknown font source Google"));
  // The runner's error comes back unchanged as the tool's error.
  EXPECT_EQ(mcp::call_tool(lib.app, "add_web_font", {{"source", "Google"}, {"id", "x"}}),
            mcp::ToolOutcome(std::unexpected("unknown font source Google")));
}

}  // namespace
