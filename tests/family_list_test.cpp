/*
 * Tests the family list, which groups font faces into families by their lower-cased name. The
 * tests cover the SQL statement that build_family_query makes from a Filter and its Rules, the
 * list that query_families builds from that statement, and the sidebar counts with their
 * CountsCache. They also cover reading filters and rules from JSON, the literal LIKE search, and
 * the list's hand-written JSON text. The FamilyList fixture opens a test database in a temporary
 * directory. Its list helper runs every query twice, first on the face table and then on the
 * refreshed list copy, and requires the same text both times. Rule lists are checked against
 * reference_family_query and reference_list, which build one sub-select per condition and group
 * rows one at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "library/counts.h"
#include "library/family_list.h"
#include "library/license.h"
#include "library/writer.h"
#include "support/library_rows.h"
#include "support/test_app.h"
#include "support/writer_queue.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

using namespace glyphbarn_lib;
using library::Condition;
using library::Filter;
using library::Rules;
using util::json::Json;

namespace {

// Every query_families call takes this as "now". Rows with the default added time are therefore
// 1000 seconds old, and ViewsAndPostFilters expects them in the recent view.
constexpr std::int64_t kNow = 1'700'001'000;  // rows default to added 1'700'000'000

class FamilyList : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the directory exists before db is opened inside it.
  gbtest::TempDir dir;
  std::shared_ptr<db::Db> db = gbtest::open_test_db(dir.path().string());

  // Every list is read twice, from the face table and from the read connection's copy of the
  // list's columns made right before, and the two answers must be the same.
  std::vector<library::FamilySummary> list(const Filter& f) {
    // Dropping any copy first makes this query read the face table and not a copy left over from
    // an earlier call.
    db->forget_list_copy();
    auto r = library::query_families(*db, f, kNow);
    EXPECT_TRUE(r.has_value()) << r.error();
    // The copy is made after the table query and before the second query, so the second answer
    // comes from the copy.
    if (auto copied = db->refresh_list_copy(); !copied) ADD_FAILURE() << copied.error();
    auto on_copy = library::query_families(*db, f, kNow);
    EXPECT_TRUE(on_copy.has_value()) << on_copy.error();
    if (r && on_copy) {
      // Comparing family_list_text output checks every field of every summary in one string.
      EXPECT_EQ(library::family_list_text(*on_copy), library::family_list_text(*r)) << "from the copy";
    }
    // On failure this returns an empty list, so the caller's EXPECT reports a mismatch instead of
    // dereferencing an error.
    return r ? *r : std::vector<library::FamilySummary>{};
  }
  // Keeps only the names, in the order query_families returned them.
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

// In the rules form, columns 0 to 11 are the face columns. Column 12 is a CASE for the search text
// and column 13 is a CASE for the category condition. The WHERE clause keeps only the system
// exclusion. The starred view and the styles count appear nowhere in the SQL, so they are settled
// after the rows are grouped.
TEST(FamilyQuery, WorkedExampleGivesTheExactStatementAndParameters) {
  Filter f;
  f.query = "mono";
  f.view = "starred";
  f.rules = Rules{"any", {{"category", "is", "Serif"}, {"styles", "atLeast", "4"}}};
  auto q = library::build_family_query(f, f.rules);
  EXPECT_EQ(q.text,
            "SELECT id, family, weight, width, italic, active, starred, variable, classification, foundry, added, "
            "source, CASE WHEN (family LIKE ?1 OR full_name LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry "
            "LIKE ?1) THEN 1 ELSE 0 END, CASE WHEN (classification = ?2) THEN 1 ELSE 0 END FROM font WHERE source != "
            "'system' ORDER BY id");
  // Both LIKE sites of the search share ?1, so the search text is bound once.
  ASSERT_EQ(q.params.size(), 2u);
  EXPECT_EQ(std::get<std::string>(q.params[0]), "%mono%");
  EXPECT_EQ(std::get<std::string>(q.params[1]), "Serif");
  using Kind = library::RuleTest::Kind;
  // Each test reads a column: the category condition reads column 13 as a flag. The styles test
  // has no column because it counts faces per family.
  EXPECT_TRUE(q.any);
  EXPECT_EQ(q.tests,
            (std::vector<library::RuleTest>{{.kind = Kind::flag, .column = 13}, {.kind = Kind::styles, .number = 4}}));

  // Without rules: the listed faces only, every restriction in the WHERE clause.
  EXPECT_EQ(library::build_family_query(f, std::nullopt).text,
            "SELECT id, family, weight, width, italic, active, starred, variable, classification, foundry, added, "
            "source FROM font WHERE source != 'system' AND family NOT LIKE '.%' AND (family LIKE ?1 OR full_name "
            "LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1)");
}

// The rules form keeps the filter's own restrictions inside the CASE that comes before the rule
// columns, which is why the rule columns start at 13. The bogus condition gets no column and no
// parameter, and the styles condition gets no parameter.
TEST(FamilyQuery, ParametersAreNumberedInTheOrderAppended) {
  Filter f;
  f.view = "tag";
  f.id = 7;
  f.classification = "Serif";
  f.script = "Latin";
  f.variable_only = true;
  f.rules = Rules{"all",
                  {{"name", "notContains", "x"},
                   {"bogus", "is", "y"},
                   {"starred", "is", "no"},
                   {"foundry", "contains", "a_b"},
                   {"styles", "atMost", "2"}}};
  auto q = library::build_family_query(f, f.rules);
  // Parameters follow the order of appending: classification ?1, script ?2, tag id ?3, then the
  // foundry condition ?4.
  EXPECT_NE(q.text.find("classification = ?1 AND"), std::string::npos);
  EXPECT_NE(q.text.find("scripts LIKE ?2 AND"), std::string::npos);
  EXPECT_NE(q.text.find("tag_id = ?3)"), std::string::npos);
  // A value without wildcards is searched for in the column read as it is; one with a
  // wildcard stays a LIKE with its parameter.
  EXPECT_TRUE(
      q.text.ends_with(" THEN 1 ELSE 0 END, family, CASE WHEN (starred = 0) THEN 1 ELSE 0 END, CASE WHEN "
                       "(foundry LIKE ?4) THEN 1 ELSE 0 END FROM font WHERE source != 'system' ORDER BY id"))
      << q.text;
  ASSERT_EQ(q.params.size(), 4u);
  // The script is wrapped in double quotes, so it matches one whole JSON string in the scripts
  // column and not part of another script's name.
  EXPECT_EQ(std::get<std::string>(q.params[1]), "%\"Latin\"%");
  // The tag id is bound as an integer, while the other three parameters are text.
  EXPECT_EQ(std::get<std::int64_t>(q.params[2]), 7);
  // Since "_" is a LIKE wildcard, this value stays a LIKE and gets no raw column.
  EXPECT_EQ(std::get<std::string>(q.params[3]), "%a_b%");
  using Kind = library::RuleTest::Kind;
  EXPECT_EQ(q.tests, (std::vector<library::RuleTest>{
                         {.kind = Kind::contains, .column = 13, .needle = "x", .negated = true},
                         {.kind = Kind::flag, .column = 14},
                         {.kind = Kind::flag, .column = 15},
                         {.kind = Kind::styles, .number = 2, .negated = true},
                     }));
}

// When no condition is usable, the builder uses the no-rules form and appends an always-true
// group. An "any" with nothing usable then lists every family instead of none.
TEST(FamilyQuery, NoUsableConditionGivesOneEqualsOne) {
  Filter f;
  auto q = library::build_family_query(f, Rules{"any", {{"unknown", "is", "x"}}});
  EXPECT_TRUE(q.text.ends_with(" AND (1=1)"));
}

// The list is sorted by the bytes of the lower-cased name, so "beta" comes before "Ärger", whose
// first byte is above ASCII. Dot-named families are hidden, and system faces appear only in the
// system view.
TEST_F(FamilyList, DefaultFilterListsLibraryFamiliesSortedHidingDotNamesAndSystem) {
  gbtest::insert_face(*db, {.family = "beta"});
  gbtest::insert_face(*db, {.family = "Alpha"});
  gbtest::insert_face(*db, {.family = ".Hidden"});
  gbtest::insert_face(*db, {.family = "System Sans", .source = "system"});
  gbtest::insert_face(*db, {.family = "Ärger"});
  EXPECT_EQ(names({}), (std::vector<std::string>{"Alpha", "beta", "Ärger"}));
  EXPECT_EQ(names(view("system")), (std::vector<std::string>{"System Sans"}));

  // Byte order of the whole lower-cased name: long shared beginnings, a name that begins
  // another, and a name beyond ASCII spelt in two cases, their rows interleaved.
  for (const char* family : {"Family Sans 2", "ÄRGER", "family sans 10", "Family", "FAMILY SANS 2"})
    gbtest::insert_face(*db, {.family = family});
  // "family sans 10" sorts before "Family Sans 2" because the byte '1' is less than '2', not
  // because of any numeric order. "Family" comes first because it is a prefix of the longer names.
  // "ÄRGER" joins "Ärger" only if lower-casing covers letters beyond ASCII.
  auto all = list({});
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& s : all) got.emplace_back(s.name, s.styles);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::uint32_t>>{
                {"Alpha", 1}, {"beta", 1}, {"Family", 1}, {"family sans 10", 1}, {"Family Sans 2", 2}, {"Ärger", 2}}));
}

// The shown name comes from the earlier row. styles counts faces, and active counts only the faces
// flagged active.
TEST_F(FamilyList, NamesDifferingInCaseMergeIntoOneFamily) {
  gbtest::insert_face(*db, {.family = "Inter", .style = "Regular"});
  gbtest::insert_face(*db, {.family = "inter", .style = "Bold", .weight = 700, .active = true});
  auto all = list({});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Inter");
  EXPECT_EQ(all[0].styles, 2u);
  EXPECT_EQ(all[0].active, 1u);
}

// With reference_list's score, |weight − 400| + 4·|width − 100| + 1000 for italic, the italic face
// of A loses to Regular, and the family takes Regular's category. Light (300) and Medium (500) are
// each 100 away from 400, and the tie keeps the earlier Light row.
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

// The search is a LIKE over several text columns, one of which is designer, so "mono" finds "Jane
// MONO". A query of spaces alone adds no clause at all.
TEST_F(FamilyList, SearchTextCases) {
  gbtest::insert_face(*db, {.family = "axb Grotesk"});
  gbtest::insert_face(*db, {.family = "Other", .designer = "Jane MONO"});
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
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

  // A single matching face admits the whole family. Both faces are counted, and the category shown
  // is the default face's category, not the matched one.
  Filter display;
  display.classification = "Display";
  auto d = list(display);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, "Mixed");
  EXPECT_EQ(d[0].styles, 2u);                    // every face of the family is kept
  EXPECT_EQ(d[0].classification, "Sans Serif");  // the default face's category

  // An empty classification string restricts nothing: all four families are listed.
  Filter empty_class;
  empty_class.classification = "";
  EXPECT_EQ(names(empty_class).size(), 4u);

  Filter greek;
  greek.script = "Greek";
  EXPECT_EQ(names(greek), (std::vector<std::string>{"Serifed"}));
  Filter variable;
  variable.variable_only = true;
  EXPECT_EQ(names(variable), (std::vector<std::string>{"Vary"}));

  struct Case {
    Rules rules;
    std::vector<std::string> expected;
  };
  // A format "is" test ignores case here, while a category test does not. The negated tests
  // exclude a family when any of its faces matches: Mixed has one ttf face and is gone from "isNot
  // ttf". " 3 " is read as 3, and an unreadable number counts as 0, so "atLeast many" keeps
  // everything.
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
  // These rows sit on either side of the recent cutoff. Edge at exactly kNow − kRecentSeconds
  // counts as recent, and Old, one second earlier, does not. On, with added = 1, is far outside
  // the window.
  gbtest::insert_face(*db, {.family = "Old", .added = kNow - library::kRecentSeconds - 1});
  gbtest::insert_face(*db, {.family = "Edge", .added = kNow - library::kRecentSeconds});
  gbtest::insert_face(*db, {.family = "On", .active = true, .starred = true, .added = 1});
  gbtest::insert_face(*db, {.family = "Glyphs", .source = "google", .classification = "Icon"});
  gbtest::insert_face(*db, {.family = "Icons", .classification = "Icon"});
  gbtest::insert_face(*db, {.family = "InFolder", .folder_id = 42});
  struct Case {
    const char* view;
    std::vector<std::string> expected;
  };
  // The icons view leaves out the google-sourced Icon family. An unknown view, or the folder view
  // with no id, restricts nothing.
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
  // Only the absence of On is checked, since the activation state of the other rows is not set
  // here.
  auto inactive = names(view("inactive"));
  EXPECT_EQ(std::count(inactive.begin(), inactive.end(), "On"), 0);
}

TEST_F(FamilyList, SmartViewReadsStoredRulesUnlessRulesAreGiven) {
  gbtest::insert_face(*db, {.family = "Serifed", .classification = "Serif"});
  gbtest::insert_face(*db, {.family = "Plain"});
  // Both rows are inserted in one call, and last_insert_rowid returns the id of the second row,
  // "broken". So id − 1 is the well-formed "s" rule set.
  auto id = gbtest::in_queue([&] {
    return db->with([](db::Connection& c) {
      (void)c.execute("INSERT INTO smart_filter (name, rules) VALUES ('s', ?1)",
                      std::string(R"({"match":"all","conditions":[{"field":"category","op":"is","value":"Serif"}]})"));
      (void)c.execute("INSERT INTO smart_filter (name, rules) VALUES ('broken', '[')");
      return c.last_insert_rowid();
    });
  });
  Filter smart = view("smart");
  smart.id = id - 1;
  EXPECT_EQ(names(smart), (std::vector<std::string>{"Serifed"}));

  // An id with no stored rule set fails with the database's no-rows message instead of listing
  // nothing.
  smart.id = 999;
  auto unknown = library::query_families(*db, smart, kNow);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
  // Rules given in the filter are used instead of the stored ones, so this call lists both
  // families despite the unknown id.
  smart.rules = Rules{"all", {}};  // given rules win: the unknown id is never looked up
  EXPECT_EQ(names(smart).size(), 2u);

  smart.rules.reset();
  // Stored rules that do not parse make the query fail.
  smart.id = id;
  EXPECT_FALSE(library::query_families(*db, smart, kNow).has_value());
}

// After a quiet moment the read connection answers lists from its copy of their columns, with
// the library file unmapped: the list reads none of the file's pages (a few of its first may be
// looked at) until a commit, after which it reads the table again and sees the commit.
TEST_F(FamilyList, ListsReadTheCopyOfTheirColumnsUntilTheNextCommit) {
  // 2,000 faces with a licence text of 1,000 bytes each: about 600 pages of the file.
  ASSERT_TRUE(gbtest::in_queue([&] {
    // i / 2 is integer division, so i from 1 to 2000 gives family numbers 0 to 1000. That makes
    // 1001 families: 0 and 1000 have one face each, the rest have two. The TRUNCATE checkpoint
    // moves the inserted pages from the WAL into library.db, which is the file being measured.
    return db->with([](db::Connection& c) {
      return c.execute_batch(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO font (path, hash, family, style, ps_name, license, added) "
          "SELECT '/f/' || i || '.otf', 'h' || i, 'Family ' || (i / 2), 'Regular', 'PS' || i, "
          "printf('%.1000c', 'x'), 0 FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
    });
  }));
  // Only mappings of this path are counted by resident_kib.
  const std::string file = (dir.path() / "library.db").string();
  // KiB of the library file this process holds, over its mappings.
  auto resident_kib = [&] {
    std::ifstream smaps("/proc/self/smaps");
    long kib = 0;
    bool ours = false;
    for (std::string line; std::getline(smaps, line);) {
      // In /proc/self/smaps, a mapping's header line begins with a hex address and ends with the
      // mapped path. The Rss lines after it belong to that mapping until the next header.
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.size())
        ours = line.ends_with(" " + file);
      else if (ours && line.starts_with("Rss:"))
        kib += std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return kib;
  };
  auto all = [&] {
    auto r = library::query_families(*db, Filter{}, kNow);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r->size() : 0;
  };
  ASSERT_EQ(all(), 1001u);
  // Reading all 2000 rows, each with a 1000-byte licence, brings well over 1000 KiB of the file
  // into memory.
  ASSERT_GT(resident_kib(), 1000) << "a list reads every face row";

  ASSERT_TRUE(db->refresh_list_copy());
  // release_memory comes after the refresh, so whatever refresh_list_copy read is dropped before
  // the list is measured.
  db->release_memory();
  EXPECT_EQ(all(), 1001u);
  EXPECT_LE(resident_kib(), 64) << "the list read the copy";

  // The insert is a commit after the copy, so the next list must read the table again and include
  // the new family.
  gbtest::insert_face(*db, {.family = "After the copy"});
  db->release_memory();
  EXPECT_EQ(all(), 1002u) << "a commit since the copy: the list reads the table";
  EXPECT_GT(resident_kib(), 1000);
}

// The licensed status comes from a stored licence record, matched against the family name
// regardless of case ("BOUGHT" covers "Bought"), and it outranks the open text. Open can come from
// the licence text, the licence URL, or, as Web shows, the source alone.
TEST_F(FamilyList, LicenceStatusConditions) {
  gbtest::insert_face(*db, {.family = "Open", .license = "SIL Open Font License 1.1"});
  gbtest::insert_face(*db, {.family = "OpenUrl", .license_url = "https://scripts.sil.org/OFL"});
  gbtest::insert_face(*db, {.family = "Web", .source = "fontshare"});
  gbtest::insert_face(*db, {.family = "Bought", .license = "SIL Open Font License"});
  gbtest::insert_face(*db, {.family = "Unknown", .license = "All rights reserved"});
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*db, "BOUGHT", library::License{.kind = "Desktop"}); }));
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  };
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

// The filter reader ignores unknown keys, accepts a negative id, and treats a null classification
// as absent. It also takes rules in a compact array form.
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

  // Refused: null or wrongly typed fields, a fractional id, an id of 2^63 (one past the int64
  // maximum), rules without conditions, a condition without a value, and a top-level value that is
  // not an object.
  const char* bad[] = {
      R"({"query":null})",
      R"({"view":3})",
      R"({"variableOnly":null})",
      R"({"id":3.5})",
      R"({"id":9223372036854775808})",
      R"({"classification":1})",
      R"({"rules":{"match":"all"}})",
      R"({"rules":{"match":"all","conditions":[{"field":"a","op":"b"}]}})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_FALSE(library::read_filter(Json::parse(text))) << text;
}

TEST(RulesJson, WritesCompactOrderedTextAndReadsItBack) {
  Rules r{"all", {{"name", "contains", "a\"b"}}};
  auto text = library::write_rules_json(r);
  // Keys are written in the order match, conditions, field, op, value, with no spaces, and the
  // embedded quote is escaped.
  EXPECT_EQ(text, R"({"match":"all","conditions":[{"field":"name","op":"contains","value":"a\"b"}]})");
  auto back = library::read_rules(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // A repeated key is refused, not resolved by taking the first or last value.
  EXPECT_FALSE(library::read_rules(R"({"match":"all","match":"any","conditions":[]})"));
  EXPECT_FALSE(library::read_rules("["));
}

// The sidebar's counts against each list's own definition, family by family, on a library that
// mixes letter cases, sources, hidden system families and icons.
TEST(LibraryCounts, EachListCountsItsFamiliesOnce) {
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  const std::int64_t now = 1'800'000'000;
  // fresh rows are a minute old, and old rows are one second past the recent window.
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
      {"Menlo", "system", true, false, fresh, "Monospace"},  // system faces are never library
      {"Lora", "google", false, false, fresh, "Serif"},
      {"Lora", "google", false, false, fresh, "Serif"},
      {"Satoshi", "fontshare", true, true, old, "Sans Serif"},
      {"Raleway", "fontsquirrel", false, false, old, "Sans Serif"},
      {"Glyphs", "folder", false, false, old, "Icon"},
      {"glyphs", "library", false, false, old, "Icon"},
      {"Web Icons", "google", false, false, old, "Icon"},    // web icons are not counted
      {".Dot Icons", "library", false, false, old, "Icon"},  // nor hidden ones
  };
  for (const auto& r : rows)
    gbtest::insert_face(*db, {.family = r.family,
                              .source = r.source,
                              .active = r.active,
                              .starred = r.starred,
                              .classification = r.classification,
                              .added = r.added});

  // faces counts the 10 non-system rows, with both Lora rows counted separately. google counts
  // Lora and Web Icons once each, even though Lora has two faces.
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
  // With no rows, every count is written as 0, keys in the order shown.
  EXPECT_EQ(
      library::library_counts_json(*empty).dump(),
      R"({"all":0,"active":0,"starred":0,"recent":0,"system":0,"google":0,"fontshare":0,"fontsquirrel":0,"faces":0,"icons":0})");
}

// Counts answered from the cache follow every change: this connection's writes, another
// connection's commits (another process) and, for "recent", the passing time alone.
TEST(LibraryCounts, TheCacheFollowsEveryChange) {
  // The app supplies the writer that runs the star change in the second step.
  gbtest::TestApp app;
  library::Writer& writer = library::writer_of(app);
  gbtest::TempDir dir;
  auto db = gbtest::open_test_db(dir.path().string());
  // A second connection to the same library file stands in for another process's commits.
  auto other = gbtest::open_test_db(dir.path().string());
  const std::int64_t now = 1'800'000'000;
  gbtest::insert_face(*db, {.family = "Inter", .added = now - 60});
  gbtest::insert_face(*db, {.family = "Lora", .source = "google", .added = now - 60});
  // One cache is used for every step, so each step checks that it notices the change made just
  // before.
  library::CountsCache cache;
  const struct Step {
    const char* what;
    std::function<void()> change;
    std::int64_t at;
  } steps[] = {
      {"nothing changed", [] {}, now},
      {"a star set here",
       [&] { ASSERT_TRUE(writer.run([&] { return library::star_families(*db, {"inter"}, true); })); }, now},
      {"a face added by another connection",
       [&] { gbtest::insert_face(*other, {.family = "Menlo", .source = "system", .added = now}); }, now},
      {"a face removed by another connection",
       [&] {
         ASSERT_TRUE(gbtest::in_queue([&] {
           return other->with([](db::Connection& c) { return c.execute("DELETE FROM font WHERE family = 'Lora'"); });
         }));
       },
       now},
      {"time passed", [] {}, now + library::kRecentSeconds},
  };
  for (const auto& step : steps) {
    step.change();
    // The cached answer at each step must equal a fresh computation at the same time.
    auto cached = library::library_counts(*db, step.at, &cache);
    auto fresh = library::library_counts(*db, step.at);
    ASSERT_TRUE(cached && fresh) << step.what;
    EXPECT_EQ(library::library_counts_json(*cached).dump(), library::library_counts_json(*fresh).dump()) << step.what;
  }
  // The cache is still valid after the last step, so its answers kept being refilled and were not
  // dropped.
  EXPECT_TRUE(cache.valid);
}

namespace {

// The family list's statement with one sub-select per condition over the whole scope: the
// reference the grouped rule statement must agree with.
library::SqlQuery reference_family_query(const Filter& filter, const Rules& rules) {
  // The no-rules form already holds the view's source test, the dot-name exclusion and the search
  // in its WHERE clause. Each condition then adds a sub-select over the scope that matches the
  // view.
  library::SqlQuery q = library::build_family_query(filter, std::nullopt);
  const std::string scope = filter.view == "icons"
                                ? "classification = 'Icon' AND source NOT IN ('google', 'fontshare', 'fontsquirrel')"
                            : filter.view == "system" ? "source = 'system'"
                            : filter.view == "google" ? "source = 'google'"
                                                      : "source != 'system'";
  // m() is called right after a parameter is pushed, so the size of params is that parameter's
  // 1-based number.
  auto m = [&] { return std::to_string(q.params.size()); };
  const std::string licensed = "lower(family) IN (SELECT family FROM license)";
  std::vector<std::string> clauses;
  for (const auto& c : rules.conditions) {
    std::string clause;
    auto text_param = [&](std::string v) { q.params.emplace_back(std::move(v)); };
    if (c.field == "styles") {
      // atoll reads an unreadable value as 0. The HAVING clause groups by lower(family) but yields
      // one spelling of family, so the IN test only admits the family under that spelling.
      q.params.emplace_back(static_cast<std::int64_t>(std::atoll(c.value.c_str())));
      clauses.push_back("family IN (SELECT family FROM font WHERE " + scope +
                        " GROUP BY lower(family) HAVING COUNT(*) " + (c.op == "atMost" ? "<=" : ">=") + " ?" + m() +
                        ")");
      continue;
    }
    if (c.field == "name" || c.field == "foundry" || c.field == "designer" || c.field == "license") {
      text_param("%" + c.value + "%");
      clause = (c.field == "name" ? std::string("family") : c.field) + " LIKE ?" + m();
    } else if (c.field == "format") {
      // This compares exactly, so it agrees with the list only because the generated rows use
      // lower-case formats and no condition uses upper case.
      text_param(c.value);  // the table below uses lower-case formats only
      clause = "format = ?" + m();
    } else if (c.field == "category") {
      text_param(c.value);
      clause = "classification = ?" + m();
    } else if (c.field == "language") {
      text_param("%\"" + c.value + "\"%");
      clause = "scripts LIKE ?" + m();
    } else if (c.field == "starred" || c.field == "variable") {
      clause = c.field + (c.value == "no" ? " = 0" : " = 1");
    } else if (c.field == "activation") {
      clause = c.value == "deactivated" ? "active = 0" : "active = 1";
    } else if (c.field == "licenseStatus") {
      const std::string open = library::kOpenLicenseSql;
      // The three statuses are exclusive: a stored licence record wins, then the open test, and
      // everything else is unknown.
      clause = c.value == "licensed" ? licensed
               : c.value == "open"   ? open + " AND NOT " + licensed
                                     : "NOT " + open + " AND NOT " + licensed;
    } else {
      // An unknown field adds no clause and no parameter.
      continue;
    }
    std::string wrapped = "family IN (SELECT family FROM font WHERE (" + clause + ") AND " + scope + ")";
    // Negating the whole sub-select drops a family when any of its in-scope faces matches, not
    // only when every face does.
    if (c.op == "isNot" || c.op == "notContains") wrapped = "NOT " + wrapped;
    clauses.push_back(wrapped);
  }
  std::string joined;
  for (std::size_t i = 0; i < clauses.size(); ++i)
    joined += (i ? (rules.match == "any" ? " OR " : " AND ") : "") + clauses[i];
  // When no clause is usable, the group is the always-true 1=1, matching the builder's fallback.
  q.text += " AND (" + (joined.empty() ? std::string("1=1") : joined) + ")";
  return q;
}

// The list made from a statement's rows taken one by one in id order, every row grouped as it
// comes: the reference for the list that query_families makes from its own statement.
std::vector<library::FamilySummary> reference_list(db::Db& db, const library::SqlQuery& q, const std::string& view) {
  struct Entry {
    library::FamilySummary summary;
    // Starting at the int64 maximum, the first row's score always wins, and that row becomes the
    // default face.
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
  };
  std::map<std::string, Entry> groups;
  db.with([&](db::Connection& c) {
    // The no-rules statement has no ORDER BY, so id order is added here to feed the rows oldest
    // first.
    auto st = c.prepare(q.text + " ORDER BY id");
    ASSERT_TRUE(st.has_value()) << db::sql_error_text(st.error()) << "\n" << q.text;
    for (std::size_t i = 0; i < q.params.size(); ++i)
      ASSERT_TRUE(std::visit([&](const auto& v) { return st->bind(static_cast<int>(i + 1), v); }, q.params[i]));
    while (true) {
      auto row = st->step();
      ASSERT_TRUE(row.has_value()) << db::sql_error_text(row.error());
      if (!*row) break;
      // Column numbers follow the SELECT list: 1 family, 8 classification, 9 foundry, 0 id, 10
      // added, 11 source.
      const std::string family = *st->get_text(1), classification = *st->get_text(8), foundry = *st->get_text(9);
      const std::int64_t id = *st->get_i64(0), added = *st->get_i64(10);
      // The std::map keys on the fully lower-cased name, so iterating it later yields the list's
      // byte order of lower-cased names.
      auto [it, fresh] = groups.try_emplace(util::unicode::lower_full(family));
      auto& e = it->second;
      auto& s = e.summary;
      // The first row of a group fixes the shown name and the system flag. It also sets the
      // category and foundry until a better face or a non-empty foundry replaces them.
      if (fresh) {
        s.name = family;
        s.system = *st->get_text(11) == "system";
        s.classification = classification;
        s.foundry = foundry;
        s.default_id = id;
        s.added = added;
      }
      s.styles += 1;
      // active counts faces, while starred and variable hold if any face has them, and added keeps
      // the newest time.
      s.active += *st->get_i64(5) != 0;
      s.starred = s.starred || *st->get_i64(6) != 0;
      s.variable = s.variable || *st->get_i64(7) != 0;
      s.added = std::max(s.added, added);
      if (s.foundry.empty()) s.foundry = foundry;
      // Weight is measured from 400 and width from 100, with width weighing four times as much.
      // Italic adds 1000, so an upright face of any weight and width usually wins.
      std::int64_t score =
          std::llabs(*st->get_i64(2) - 400) + 4 * std::llabs(*st->get_i64(3) - 100) + (*st->get_i64(4) ? 1000 : 0);
      // The strict comparison keeps the earlier row on a tie.
      if (score < e.best) {
        e.best = score;
        s.default_id = id;
        s.classification = classification;
      }
    }
  });
  std::vector<library::FamilySummary> out;
  for (auto& [key, e] : groups)
    if (view != "starred" || e.summary.starred) out.push_back(std::move(e.summary));
  return out;
}

}  // namespace

TEST_F(FamilyList, RuleListGivesTheListOfOneSubSelectPerCondition) {
  // A generated library: families of one to six faces whose faces differ in every column a
  // condition reads, a family spelt in two cases, hidden, system and downloaded families, and
  // licence records. The licence texts cover case, bytes beyond ASCII, a NUL byte and a match
  // at the end of a long text.
  const char* classes[] = {"Sans Serif", "Serif", "Script", "Display"};
  const char* formats[] = {"ttf", "otf", "ttc"};
  std::string long_text;
  while (long_text.size() < 300) long_text += "Permission is granted to use this font software. ";
  const std::string licenses[] = {"SIL Open Font License",
                                  "All rights reserved",
                                  "",
                                  "Apache License 2.0",
                                  long_text + "under the oPEN licence",
                                  std::string("Reserved\0Open Font", 18),
                                  "Grüße, ÖPEN Licence \xff"};
  const char* sources[] = {"library", "library", "library", "system", "google"};
  for (int fam = 0; fam < 60; ++fam) {
    // Families 5, 22, 39 and 56 (fam % 17 == 5) get a leading dot and are hidden. Each family has
    // fam % 6 + 1 faces, so one to six.
    std::string family = (fam % 17 == 5 ? "." : "") + std::string(fam % 2 ? "Sans " : "Serif ") + std::to_string(fam);
    for (int face = 0; face <= fam % 6; ++face) {
      int k = fam * 7 + face * 3;
      // Family 11 has 6 faces, and faces 1, 3 and 5 are spelt "sans 11", so it appears in two
      // cases. k mixes family and face numbers so that each column varies within a family.
      gbtest::insert_face(*db, {.family = fam == 11 && face % 2 ? "sans 11" : family,
                                .style = "Style " + std::to_string(face),
                                .source = sources[fam % 5],
                                .designer = "Designer " + std::to_string(k % 4),
                                .foundry = fam % 3 ? "Foundry " + std::to_string(fam % 4) : "",
                                .license = licenses[k % 7],
                                .license_url = k % 9 == 0 ? "https://openfontlicense.org" : "",
                                .format = formats[k % 3],
                                .weight = 100 + 100 * (k % 9),
                                .italic = k % 4 == 0,
                                .variable = k % 5 == 0,
                                .active = k % 3 == 0,
                                .starred = k % 7 == 0,
                                .classification = classes[(fam + face / 3) % 4],
                                .scripts = k % 2 ? "[\"Latin\",\"Greek\"]" : "[\"Latin\"]"});
    }
  }
  // Licences are stored for "sans 1" and "sans 11". The second is spelt in two cases in the faces,
  // which exercises the case-insensitive match.
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*db, "sans 1", library::License{.kind = "Desktop"}); }));
  ASSERT_TRUE(
      gbtest::in_queue([&] { return library::store_license(*db, "sans 11", library::License{.kind = "Desktop"}); }));

  const Rules rule_sets[] = {
      {"all", {{"category", "isNot", "Script"}, {"license", "contains", "Open"}, {"styles", "atLeast", "3"}}},
      {"any", {{"category", "is", "Serif"}, {"format", "isNot", "ttf"}}},
      {"all", {{"name", "notContains", "Sans"}, {"designer", "contains", "2"}, {"foundry", "contains", "Foundry"}}},
      {"any", {{"language", "contains", "Greek"}, {"starred", "is", "yes"}, {"variable", "is", "no"}}},
      {"all", {{"activation", "is", "deactivated"}, {"language", "notContains", "Greek"}}},
      {"all", {{"licenseStatus", "is", "licensed"}}},
      {"any", {{"licenseStatus", "is", "open"}, {"licenseStatus", "is", "unknown"}}},
      {"all", {{"licenseStatus", "is", "unknown"}, {"activation", "is", "activated"}}},
      {"all", {{"styles", "atMost", "2"}, {"name", "contains", ""}}},
      {"any", {{"styles", "atLeast", "5"}, {"category", "is", "Display"}, {"bogus", "is", "x"}}},
      {"all", {{"variable", "is", "yes"}, {"foundry", "notContains", "1"}, {"format", "is", "otf"}}},
      {"any", {{"bogus", "is", "x"}}},
      {"all", {}},
      // Searched texts: case, wildcards (left to LIKE), bytes beyond ASCII and a NUL byte.
      {"all", {{"license", "contains", "OPEN"}}},
      {"any", {{"license", "notContains", "open font"}, {"name", "contains", "SANS 1"}}},
      {"all", {{"license", "contains", "O_en"}}},
      {"all", {{"license", "contains", "%Licen"}, {"license", "notContains", "reserved"}}},
      {"all", {{"license", "contains", "ÖPEN"}}},
      {"all", {{"license", "contains", std::string("Reserved\0Open", 13)}}},
      {"all", {{"license", "contains", "Open"}, {"license", "contains", "licence"}}},
      // Tests that settle a family before its licence texts are all read.
      {"any", {{"category", "is", "Script"}, {"license", "contains", "Open"}}},
      {"all", {{"license", "notContains", "Open"}, {"category", "isNot", "Display"}, {"license", "contains", "e"}}},
      {"any", {{"designer", "notContains", "designer 3"}, {"foundry", "contains", "DRY 2"}}},
      {"any", {{"name", "contains", "s 1"}, {"styles", "atMost", "1"}}},
  };
  // The six filters are: the default, the system view, a search for "1", a category plus
  // variable-only restriction, the google view with a script, and the starred view. Together they
  // make every rule set run in every scope.
  std::vector<Filter> filters(6);
  filters[1].view = "system";
  filters[2].query = "1";
  filters[3].classification = "Serif";
  filters[3].variable_only = true;
  filters[4].view = "google";
  filters[4].script = "Greek";
  filters[5].view = "starred";
  for (const auto& rules : rule_sets) {
    bool counts_styles = false;
    // Only rule sets that count faces are affected by the reference's one-spelling HAVING result.
    for (const auto& c : rules.conditions) counts_styles = counts_styles || c.field == "styles";
    for (const auto& filter : filters) {
      Filter with_rules = filter;
      with_rules.rules = rules;
      auto got = list(with_rules);
      auto expected = reference_list(*db, reference_family_query(filter, rules), filter.view);
      // The reference's faces count picks one spelling of a name written in two cases; the
      // list counts both (checked below), so the comparison leaves that family out.
      if (counts_styles) {
        std::erase_if(got, [](const auto& s) { return s.name == "Sans 11" || s.name == "sans 11"; });
        std::erase_if(expected, [](const auto& s) { return s.name == "Sans 11" || s.name == "sans 11"; });
      }
      EXPECT_EQ(got, expected) << library::write_rules_json(rules) << " view " << filter.view << " query "
                               << filter.query;
    }
  }

  // A faces count takes in every spelling of the family: "Sans 11" has six faces in two cases.
  Filter styles;
  styles.rules = Rules{"all", {{"styles", "atLeast", "5"}}};
  auto listed = list(styles);
  auto sans11 = std::find_if(listed.begin(), listed.end(), [](const auto& s) { return s.name == "Sans 11"; });
  ASSERT_NE(sans11, listed.end());
  // Both spellings are counted together: 3 "Sans 11" faces plus 3 "sans 11" faces make 6.
  EXPECT_EQ(sans11->styles, 6u);
}

// The search for a text without wildcards agrees with SQLite's LIKE '%text%': ASCII letters in
// either case, other bytes exactly, the text ending at a NUL byte, at every position of the
// 16-byte blocks it is read in.
TEST_F(FamilyList, LikeContainsAgreesWithLike) {
  std::vector<std::string> texts = {"",
                                    "o",
                                    "Open",
                                    "oPEN",
                                    "opeN font",
                                    "ope",
                                    "@`[{",
                                    "`{",
                                    "\xc3\x96pen \xff\xfeOpen",
                                    "\xc0\xafOpen",
                                    std::string("Op\0en Open", 10),
                                    std::string("Open\0", 5),
                                    "ŐPEN Öpen",
                                    std::string(20, '`') + std::string(20, '{'),
                                    "the `quoted` {braced} words, neither at signs nor brackets",
                                    "a long text with an @ sign, a [bracket] and @{ but no grave accent"};
  // "OpEn" is written at each offset of a 40-byte field and cut off at the end, so a match begins,
  // ends or is split in every position of a 16-byte block. The near texts add runs of 'O' and 'n'
  // that almost match.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text.replace(at, std::min<std::size_t>(4, 40 - at), std::string("OpEn").substr(0, 40 - at));
    texts.push_back(text);
    std::string near(at, 'O');
    texts.push_back(near + "pe" + std::string(at % 17, 'n') + "Pen");
  }
  const std::string needles[] = {"",    "o",    "O",     "open",      "OPEN",
                                 "pen", "en o", "@",     "[",         "`{",
                                 "@[",  "n",    "xopen", "Open Open", std::string(3, 'n') + "Pen"};
  db->with([&](db::Connection& c) {
    // SQLite's own LIKE, bound with the needle inside %…%, is the oracle for each pair.
    auto st = c.prepare("SELECT ?1 LIKE ?2");
    ASSERT_TRUE(st.has_value());
    for (const auto& needle : needles) {
      // Each needle must count as literal, so like_contains is only compared on needles it
      // accepts.
      ASSERT_TRUE(util::is_like_literal(needle));
      for (const auto& text : texts) {
        st->reset();
        ASSERT_TRUE(st->bind(1, text));
        ASSERT_TRUE(st->bind(2, "%" + needle + "%"));
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(util::like_contains(text, needle), *st->get_i64(0) != 0) << "[" << text << "] [" << needle << "]";
      }
    }
  });
  // Wildcards, bytes beyond ASCII, 0x7f and a NUL byte all make a needle non-literal, so such a
  // search stays a LIKE with a parameter.
  for (const char* wild : {"a%", "_", "\xc3\x96", "\x7f\x80"}) EXPECT_FALSE(util::is_like_literal(wild)) << wild;
  EXPECT_FALSE(util::is_like_literal(std::string("a\0b", 3)));
}

// The answer's text is written without a JSON value: it must be the writer's text of that value,
// whatever the names hold.
TEST(FamilyListText, IsTheWritersTextOfTheList) {
  using S = library::FamilySummary;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The cases cover an empty list, quotes and backslashes, control bytes, text beyond ASCII, the
  // uint32 and int64 limits, negative numbers, and byte sequences that are not valid UTF-8.
  const std::vector<std::vector<S>> cases = {
      {},
      {S{"Inter", 4, 2, true, false, false, "Sans Serif", "Rasmus", 12, 1'700'000'000}},
      {S{"Quote \" and \\ slash", 1, 1, false, true, true, "", "", 0, 0},
       S{"Tab\tnew\nline\x01\x1f\x7f", 0, 0, false, false, false, "Serif", "F\bF\f\r", -1, -5}},
      {S{"Ünïcødé 漢字 😀", std::numeric_limits<std::uint32_t>::max(), 3, true, true, true, "Icon", "Fönts", kMax,
         kMin}},
      {S{"Bad \xff\xfe UTF-8 \xe6\xbc", 2, 0, false, false, false, "\xc3", "trail \x80", 7, 8},
       S{"", 1, 0, false, false, false, "", "", 1, 1}},
  };
  for (const auto& families : cases)
    EXPECT_EQ(library::family_list_text(families), util::json::dump(library::family_list_json(families)))
        << (families.empty() ? std::string("(empty)") : families.front().name);
}
