#include <gtest/gtest.h>

#include "library/counts.h"
#include "library/family_list.h"
#include "library/license.h"
#include "support/library_rows.h"
#include "support/test_app.h"

using namespace glyphbarn_lib;
using library::Condition;
using library::Filter;
using library::Rules;
using util::json::Json;

namespace {

constexpr std::int64_t kNow = 1'700'001'000;  // rows default to added 1'700'000'000

class FamilyList : public ::testing::Test {
 protected:
  gbtest::TempDir dir;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());

  std::vector<library::FamilySummary> list(const Filter& f) {
    auto r = library::query_families(*db, f, kNow);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : std::vector<library::FamilySummary>{};
  }
  std::vector<std::string> names(const Filter& f) {
    std::vector<std::string> out;
    for (const auto& s : list(f)) out.push_back(s.name);
    return out;
  }
  static Filter view(std::string v) {
    Filter f;
    f.view = std::move(v);
    return f;
  }
};

}  // namespace

TEST(FamilyQuery, WorkedExampleGivesTheExactStatementAndParameters) {
  Filter f;
  f.query = "mono";
  f.view = "starred";
  f.rules = Rules{"any", {{"category", "is", "Serif"}, {"styles", "atLeast", "4"}}};
  auto q = library::build_family_query(f, f.rules);
  EXPECT_EQ(q.text,
            "SELECT id, family, weight, width, italic, active, starred, variable, classification, foundry, added, "
            "source FROM font WHERE source != 'system' AND family NOT LIKE '.%' AND (family LIKE ?1 OR full_name "
            "LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1) AND (family IN (SELECT family FROM "
            "font WHERE (classification = ?2) AND source != 'system') OR family IN (SELECT family FROM font WHERE "
            "source != 'system' GROUP BY lower(family) HAVING COUNT(*) >= ?3))");
  ASSERT_EQ(q.params.size(), 3u);
  EXPECT_EQ(std::get<std::string>(q.params[0]), "%mono%");
  EXPECT_EQ(std::get<std::string>(q.params[1]), "Serif");
  EXPECT_EQ(std::get<std::int64_t>(q.params[2]), 4);
}

TEST(FamilyQuery, ParametersAreNumberedInTheOrderAppended) {
  Filter f;
  f.view = "tag";
  f.id = 7;
  f.classification = "Serif";
  f.script = "Latin";
  f.variable_only = true;
  f.rules = Rules{"all", {{"name", "notContains", "x"}, {"bogus", "is", "y"}, {"starred", "is", "no"}}};
  auto q = library::build_family_query(f, f.rules);
  EXPECT_NE(q.text.find("classification = ?1 AND"), std::string::npos);
  EXPECT_NE(q.text.find("scripts LIKE ?2 AND"), std::string::npos);
  EXPECT_NE(q.text.find("tag_id = ?3)"), std::string::npos);
  EXPECT_NE(q.text.find("AND (NOT family IN (SELECT family FROM font WHERE (family LIKE ?4) AND source != 'system') "
                        "AND family IN (SELECT family FROM font WHERE (starred = 0) AND source != 'system'))"),
            std::string::npos);
  ASSERT_EQ(q.params.size(), 4u);
  EXPECT_EQ(std::get<std::string>(q.params[1]), "%\"Latin\"%");
  EXPECT_EQ(std::get<std::int64_t>(q.params[2]), 7);
}

TEST(FamilyQuery, NoUsableConditionGivesOneEqualsOne) {
  Filter f;
  auto q = library::build_family_query(f, Rules{"any", {{"unknown", "is", "x"}}});
  EXPECT_TRUE(q.text.ends_with(" AND (1=1)"));
}

TEST_F(FamilyList, DefaultFilterListsLibraryFamiliesSortedHidingDotNamesAndSystem) {
  gbtest::insert_face(*db, {.family = "beta"});
  gbtest::insert_face(*db, {.family = "Alpha"});
  gbtest::insert_face(*db, {.family = ".Hidden"});
  gbtest::insert_face(*db, {.family = "System Sans", .source = "system"});
  gbtest::insert_face(*db, {.family = "Ärger"});
  EXPECT_EQ(names({}), (std::vector<std::string>{"Alpha", "beta", "Ärger"}));
  EXPECT_EQ(names(view("system")), (std::vector<std::string>{"System Sans"}));
}

TEST_F(FamilyList, NamesDifferingInCaseMergeIntoOneFamily) {
  gbtest::insert_face(*db, {.family = "Inter", .style = "Regular"});
  gbtest::insert_face(*db, {.family = "inter", .style = "Bold", .weight = 700, .active = true});
  auto all = list({});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Inter");
  EXPECT_EQ(all[0].styles, 2u);
  EXPECT_EQ(all[0].active, 1u);
}

TEST_F(FamilyList, DefaultFaceIsTheClosestToRegularAndTiesKeepTheEarlierRow) {
  gbtest::insert_face(*db, {.family = "A", .style = "Italic", .italic = true, .classification = "Script"});
  auto regular = gbtest::insert_face(*db, {.family = "A", .style = "Regular", .classification = "Serif"});
  auto light = gbtest::insert_face(*db, {.family = "B", .style = "Light", .weight = 300});
  gbtest::insert_face(*db, {.family = "B", .style = "Medium", .weight = 500});
  auto all = list({});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].default_id, regular);
  EXPECT_EQ(all[0].classification, "Serif");
  EXPECT_EQ(all[1].default_id, light);
}

TEST_F(FamilyList, SearchTextCases) {
  gbtest::insert_face(*db, {.family = "axb Grotesk"});
  gbtest::insert_face(*db, {.family = "Other", .designer = "Jane MONO"});
  struct Case { std::string query; std::vector<std::string> expected; };
  const Case cases[] = {
      {"   ", {"axb Grotesk", "Other"}},  // spaces only: no search clause
      {"a_b", {"axb Grotesk"}},           // _ is a wildcard
      {"mono", {"Other"}},                // designer, ASCII case-insensitive
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    Filter f;
    f.query = c.query;
    EXPECT_EQ(names(f), c.expected) << c.query;
  }
}

TEST_F(FamilyList, FamilyRestrictionsAndConditions) {
  gbtest::insert_face(*db, {.family = "Mixed", .style = "Regular", .format = "ttf", .classification = "Sans Serif"});
  gbtest::insert_face(*db, {.family = "Mixed", .style = "Bold", .weight = 700, .classification = "Display"});
  gbtest::insert_face(*db, {.family = "Serifed", .format = "otf", .classification = "Serif", .scripts = "[\"Greek\"]"});
  gbtest::insert_face(*db, {.family = "Vary", .variable = true, .starred = true});
  for (int i = 0; i < 3; ++i)
    gbtest::insert_face(*db, {.family = "Trio", .style = "S" + std::to_string(i), .weight = 300 + 100 * i});

  Filter display;
  display.classification = "Display";
  auto d = list(display);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, "Mixed");
  EXPECT_EQ(d[0].styles, 2u);                    // every face of the family is kept
  EXPECT_EQ(d[0].classification, "Sans Serif");  // the default face's category

  Filter empty_class;
  empty_class.classification = "";
  EXPECT_EQ(names(empty_class).size(), 4u);

  Filter greek;
  greek.script = "Greek";
  EXPECT_EQ(names(greek), (std::vector<std::string>{"Serifed"}));
  Filter variable;
  variable.variable_only = true;
  EXPECT_EQ(names(variable), (std::vector<std::string>{"Vary"}));

  struct Case { Rules rules; std::vector<std::string> expected; };
  const Case cases[] = {
      {{"all", {{"format", "is", "TTF"}}}, {"Mixed", "Trio", "Vary"}},
      {{"all", {{"format", "isNot", "ttf"}}}, {"Serifed"}},
      {{"all", {{"name", "notContains", "i"}}}, {"Vary"}},
      {{"all", {{"styles", "atMost", "2"}}}, {"Mixed", "Serifed", "Vary"}},
      {{"all", {{"styles", "atLeast", " 3 "}}}, {"Trio"}},
      {{"all", {{"styles", "atLeast", "many"}}}, {"Mixed", "Serifed", "Trio", "Vary"}},  // unreadable = 0
      {{"any", {{"category", "is", "Serif"}, {"starred", "is", "yes"}}}, {"Serifed", "Vary"}},
      {{"all", {{"category", "is", "serif"}}}, {}},  // exact, case included
      {{"all", {{"language", "contains", "Greek"}}}, {"Serifed"}},
      {{"all", {{"variable", "is", "no"}, {"activation", "is", "deactivated"}}}, {"Mixed", "Serifed", "Trio"}},
  };
  for (const auto& c : cases) {
    Filter f;
    f.rules = c.rules;
    EXPECT_EQ(names(f), c.expected) << library::write_rules_json(c.rules);
  }
}

TEST_F(FamilyList, ViewsAndPostFilters) {
  gbtest::insert_face(*db, {.family = "Old", .added = kNow - library::kRecentSeconds - 1});
  gbtest::insert_face(*db, {.family = "Edge", .added = kNow - library::kRecentSeconds});
  gbtest::insert_face(*db, {.family = "On", .active = true, .starred = true, .added = 1});
  gbtest::insert_face(*db, {.family = "Glyphs", .source = "google", .classification = "Icon"});
  gbtest::insert_face(*db, {.family = "Icons", .classification = "Icon"});
  gbtest::insert_face(*db, {.family = "InFolder", .folder_id = 42});
  struct Case { const char* view; std::vector<std::string> expected; };
  const Case cases[] = {
      {"recent", {"Edge", "Glyphs", "Icons", "InFolder"}},
      {"active", {"On"}},
      {"starred", {"On"}},
      {"icons", {"Icons"}},
      {"google", {"Glyphs"}},
      {"nonsense", {"Edge", "Glyphs", "Icons", "InFolder", "Old", "On"}},
      {"folder", {"Edge", "Glyphs", "Icons", "InFolder", "Old", "On"}},  // no id: no restriction
  };
  for (const auto& c : cases) EXPECT_EQ(names(view(c.view)), c.expected) << c.view;
  Filter folder = view("folder");
  folder.id = 42;
  EXPECT_EQ(names(folder), (std::vector<std::string>{"InFolder"}));
  auto inactive = names(view("inactive"));
  EXPECT_EQ(std::count(inactive.begin(), inactive.end(), "On"), 0);
}

TEST_F(FamilyList, SmartViewReadsStoredRulesUnlessRulesAreGiven) {
  gbtest::insert_face(*db, {.family = "Serifed", .classification = "Serif"});
  gbtest::insert_face(*db, {.family = "Plain"});
  auto id = db->with([](db::Connection& c) {
    (void)c.execute("INSERT INTO smart_filter (name, rules) VALUES ('s', ?1)",
                    std::string(R"({"match":"all","conditions":[{"field":"category","op":"is","value":"Serif"}]})"));
    (void)c.execute("INSERT INTO smart_filter (name, rules) VALUES ('broken', '[')");
    return c.last_insert_rowid();
  });
  Filter smart = view("smart");
  smart.id = id - 1;
  EXPECT_EQ(names(smart), (std::vector<std::string>{"Serifed"}));

  smart.id = 999;
  auto unknown = library::query_families(*db, smart, kNow);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
  smart.rules = Rules{"all", {}};  // given rules win: the unknown id is never looked up
  EXPECT_EQ(names(smart).size(), 2u);

  smart.rules.reset();
  smart.id = id;
  EXPECT_FALSE(library::query_families(*db, smart, kNow).has_value());
}

TEST_F(FamilyList, LicenceStatusConditions) {
  gbtest::insert_face(*db, {.family = "Open", .license = "SIL Open Font License 1.1"});
  gbtest::insert_face(*db, {.family = "OpenUrl", .license_url = "https://scripts.sil.org/OFL"});
  gbtest::insert_face(*db, {.family = "Web", .source = "fontshare"});
  gbtest::insert_face(*db, {.family = "Bought", .license = "SIL Open Font License"});
  gbtest::insert_face(*db, {.family = "Unknown", .license = "All rights reserved"});
  ASSERT_TRUE(library::store_license(*db, "BOUGHT", library::License{.kind = "Desktop"}));
  struct Case { const char* value; std::vector<std::string> expected; };
  const Case cases[] = {
      {"licensed", {"Bought"}},
      {"open", {"Open", "OpenUrl", "Web"}},
      {"unknown", {"Unknown"}},
  };
  for (const auto& c : cases) {
    Filter f;
    f.rules = Rules{"all", {{"licenseStatus", "is", c.value}}};
    EXPECT_EQ(names(f), c.expected) << c.value;
  }
}

TEST(FilterReader, AcceptsAndRefuses) {
  auto ok = library::read_filter(Json::parse(
      R"({"query":"x","view":"tag","id":-3,"classification":null,"script":"Latin","variableOnly":true,"extra":1,
          "rules":["any",[["name","contains","a"]]]})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, -3);
  EXPECT_FALSE(ok->classification);
  EXPECT_EQ(ok->script, "Latin");
  ASSERT_TRUE(ok->rules);
  EXPECT_EQ(ok->rules->match, "any");
  EXPECT_EQ(ok->rules->conditions, (std::vector<Condition>{{"name", "contains", "a"}}));

  const char* bad[] = {
      R"({"query":null})",        R"({"view":3})",           R"({"variableOnly":null})",
      R"({"id":3.5})",            R"({"id":9223372036854775808})", R"({"classification":1})",
      R"({"rules":{"match":"all"}})", R"({"rules":{"match":"all","conditions":[{"field":"a","op":"b"}]}})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_FALSE(library::read_filter(Json::parse(text))) << text;
}

TEST(RulesJson, WritesCompactOrderedTextAndReadsItBack) {
  Rules r{"all", {{"name", "contains", "a\"b"}}};
  auto text = library::write_rules_json(r);
  EXPECT_EQ(text, R"({"match":"all","conditions":[{"field":"name","op":"contains","value":"a\"b"}]})");
  auto back = library::read_rules(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(library::read_rules(R"({"match":"all","match":"any","conditions":[]})"));
  EXPECT_FALSE(library::read_rules("["));
}

// The sidebar's counts against each list's own definition, family by family, on a library that
// mixes letter cases, sources, hidden system families and icons.
TEST(LibraryCounts, EachListCountsItsFamiliesOnce) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  const std::int64_t now = 1'800'000'000;
  const std::int64_t fresh = now - 60, old = now - library::kRecentSeconds - 1;
  struct Row {
    const char* family;
    const char* source;
    bool active, starred;
    std::int64_t added;
    const char* classification;
  } rows[] = {
      {"Inter", "library", true, false, old, "Sans Serif"},
      {"INTER", "library", false, true, fresh, "Sans Serif"},  // the same family
      {"inter", "system", false, false, old, "Sans Serif"},    // and in the system list too
      {".Hidden", "system", false, false, old, "Sans Serif"},
      {"Menlo", "system", true, false, fresh, "Monospace"},   // system faces are never library
      {"Lora", "google", false, false, fresh, "Serif"},
      {"Lora", "google", false, false, fresh, "Serif"},
      {"Satoshi", "fontshare", true, true, old, "Sans Serif"},
      {"Raleway", "fontsquirrel", false, false, old, "Sans Serif"},
      {"Glyphs", "folder", false, false, old, "Icon"},
      {"glyphs", "library", false, false, old, "Icon"},
      {"Web Icons", "google", false, false, old, "Icon"},      // web icons are not counted
      {".Dot Icons", "library", false, false, old, "Icon"},    // nor hidden ones
  };
  for (const auto& r : rows)
    gbtest::insert_face(*db, {.family = r.family, .source = r.source, .active = r.active, .starred = r.starred,
                              .classification = r.classification, .added = r.added});

  auto counts = library::library_counts(*db, now);
  ASSERT_TRUE(counts) << counts.error();
  // all: inter, lora, satoshi, raleway, glyphs, web icons, .dot icons; active: inter, satoshi; starred:
  // inter, satoshi; recent: inter, lora; system: inter, menlo; icons: glyphs.
  EXPECT_EQ(counts->all, 7u);
  EXPECT_EQ(counts->active, 2u);
  EXPECT_EQ(counts->starred, 2u);
  EXPECT_EQ(counts->recent, 2u);
  EXPECT_EQ(counts->system, 2u);
  EXPECT_EQ(counts->google, 2u);
  EXPECT_EQ(counts->fontshare, 1u);
  EXPECT_EQ(counts->fontsquirrel, 1u);
  EXPECT_EQ(counts->faces, 10u);
  EXPECT_EQ(counts->icons, 1u);

  gbtest::TempDir empty_dir;
  auto empty = library::library_counts(*gbtest::open_test_db(empty_dir.path().string()), now);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(library::library_counts_json(*empty).dump(), R"({"all":0,"active":0,"starred":0,"recent":0,"system":0,"google":0,"fontshare":0,"fontsquirrel":0,"faces":0,"icons":0})");
}
