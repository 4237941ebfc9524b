#pragma once
// The family list: a Filter (sidebar view, search text, category, script, variable-only, group
// and smart-filter rules) turned into one SQL statement, its face rows grouped into families.
// The rule set's translation into SQL is here; its records and readers in family_filter.h.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/family_filter.h"
#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::library {

struct FamilySummary {
  std::string name;
  std::uint32_t styles = 0;
  std::uint32_t active = 0;
  bool starred = false;
  bool variable = false;
  bool system = false;
  std::string classification;
  std::string foundry;
  std::int64_t default_id = 0;
  std::int64_t added = 0;
  bool operator==(const FamilySummary&) const = default;
};

// The open-licence test on one face row (a parenthesised SQL condition).
extern const char* const kOpenLicenseSql;
// The licensed test on one face row.
extern const char* const kLicensedSql;

// A statement under construction: its text and its parameters numbered ?1, ?2, ... in order.
using SqlValue = std::variant<std::string, std::int64_t>;
struct SqlQuery {
  std::string text;
  std::vector<SqlValue> params;
};

util::json::OJson family_summary_json(const FamilySummary& family);
util::json::OJson family_list_json(const std::vector<FamilySummary>& families);
// The text of family_list_json(families), written straight from the summaries: a search's
// answer of thousands of families builds no JSON value on its way to the page.
std::string family_list_text(const std::vector<FamilySummary>& families);

// One family-level test of a rule set, judged over the rows of a rule statement.
struct RuleTest {
  enum class Kind {
    flag,      // `column` is 1 for a face that passes the condition
    contains,  // a face passes when the text of `column` contains `needle` (`util::like_contains`)
    styles,    // the family's number of faces in scope against `number`
  };
  Kind kind = Kind::flag;
  int column = 0;
  std::string needle;
  std::int64_t number = 0;
  bool negated = false;  // isNot / notContains; for styles, atMost
  bool operator==(const RuleTest&) const = default;
};

// The family list's statement. Without `tests` its rows are the listed faces. With them it
// reads every face in scope, in id order: the twelve list columns, a 0/1 column saying whether
// the face passes the filter's own restrictions (a family name beginning with a full stop is
// tested while reading), then the columns the tests read (the licence text only for a face whose
// spelling's result it may still change, else NULL; see `rows_param`). A family
// (each spelling of its name) passes a test when one of its faces in scope does (`flag`,
// `contains`, negated: none does) or by its number of faces in scope over all spellings of its
// ASCII-lower-cased name (`styles`); the tests are joined by OR when `any`, else by AND. The
// listed faces are those that pass the restrictions, of the families that pass.
struct FamilyQuery : SqlQuery {
  std::vector<RuleTest> tests;
  bool any = false;
  // The parameter through which the reading list shows the SQL function list_row_open what it
  // has judged so far (a pointer, bound while reading; its place in `params` holds 0); 0 when
  // no column needs it.
  int rows_param = 0;
};

// The statement for a filter whose rule set is already known (`rules` overrides the filter's),
// reading the faces from `table` (the face table, or a copy of its columns with the same names).
FamilyQuery build_family_query(const Filter& filter, const std::optional<Rules>& rules,
                               std::string_view table = "font");

// The list itself; `now` is the current Unix time for the "recent" view.
std::expected<std::vector<FamilySummary>, std::string> query_families(db::Db& db, const Filter& filter,
                                                                      std::int64_t now);

// Cutoff of the "recent" view and count: now minus 14 days.
inline constexpr std::int64_t kRecentSeconds = 1'209'600;

}  // namespace glyphbarn_lib::library
