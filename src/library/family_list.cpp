#include "library/family_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>
#include <span>

#include "db/db.h"
#include "db/query.h"
#include "library/groups.h"
#include "library/name_index.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

const char* const kOpenLicenseSql =
    "(license LIKE '%Open Font License%' OR license LIKE '%OFL%' OR license LIKE '%Apache License%' OR "
    "license LIKE '%Ubuntu Font Licen%' OR license LIKE '%ITF Free Font License%' OR "
    "license_url LIKE '%scripts.sil.org/OFL%' OR license_url LIKE '%openfontlicense%' OR "
    "source IN ('google', 'fontshare'))";
const char* const kLicensedSql = "lower(family) IN (SELECT family FROM license)";

OJson family_summary_json(const FamilySummary& s) {
  OJson o = OJson::object();
  o["name"] = s.name;
  o["styles"] = s.styles;
  o["active"] = s.active;
  o["starred"] = s.starred;
  o["variable"] = s.variable;
  o["system"] = s.system;
  o["classification"] = s.classification;
  o["foundry"] = s.foundry;
  o["defaultId"] = s.default_id;
  o["added"] = s.added;
  return o;
}

OJson family_list_json(const std::vector<FamilySummary>& families) {
  OJson out = OJson::array();
  for (const auto& f : families) out.push_back(family_summary_json(f));
  return out;
}

std::string family_list_text(const std::vector<FamilySummary>& families) {
  std::string out;
  out.reserve(families.size() * 200 + 2);
  auto text = [&](const char* key, std::string_view value) {
    out += key;
    util::json::append_string(value, out);
  };
  auto number = [&](const char* key, std::int64_t value) {
    out += key;
    out += std::to_string(value);
  };
  auto flag = [&](const char* key, bool value) {
    out += key;
    out += value ? "true" : "false";
  };
  out += '[';
  for (const auto& f : families) {
    if (out.size() > 1) out += ',';
    text("{\"name\":", f.name);
    number(",\"styles\":", f.styles);
    number(",\"active\":", f.active);
    flag(",\"starred\":", f.starred);
    flag(",\"variable\":", f.variable);
    flag(",\"system\":", f.system);
    text(",\"classification\":", f.classification);
    text(",\"foundry\":", f.foundry);
    number(",\"defaultId\":", f.default_id);
    number(",\"added\":", f.added);
    out += '}';
  }
  out += ']';
  return out;
}

namespace {

std::string scope_for_view(std::string_view view) {
  if (view == "icons") return "classification = 'Icon' AND source NOT IN ('google', 'fontshare', 'fontsquirrel')";
  if (view == "system") return "source = 'system'";
  if (view == "google") return "source = 'google'";
  if (view == "fontshare") return "source = 'fontshare'";
  if (view == "fontsquirrel") return "source = 'fontsquirrel'";
  return "source != 'system'";
}

std::string quoted_pattern(std::string_view name) { return "%\"" + std::string(name) + "\"%"; }

// One condition as a clause, appending its parameter; nullopt for a field without effect.
std::optional<std::string> condition_clause(const Condition& c, const std::string& scope, SqlQuery& q) {
  auto next = [&] { return std::to_string(q.params.size()); };
  auto like = [&](const char* column) {
    q.params.emplace_back("%" + c.value + "%");
    return std::string(column) + " LIKE ?" + next();
  };
  if (c.field == "name") return like("family");
  if (c.field == "foundry") return like("foundry");
  if (c.field == "designer") return like("designer");
  if (c.field == "license") return like("license");
  if (c.field == "format") {
    q.params.emplace_back(util::unicode::lower_full(c.value));
    return "format = ?" + next();
  }
  if (c.field == "category") {
    q.params.emplace_back(c.value);
    return "classification = ?" + next();
  }
  if (c.field == "language") {
    q.params.emplace_back(quoted_pattern(c.value));
    return "scripts LIKE ?" + next();
  }
  if (c.field == "starred") return std::string(c.value == "no" ? "starred = 0" : "starred = 1");
  if (c.field == "variable") return std::string(c.value == "no" ? "variable = 0" : "variable = 1");
  if (c.field == "activation") return std::string(c.value == "deactivated" ? "active = 0" : "active = 1");
  if (c.field == "licenseStatus") {
    if (c.value == "licensed") return std::string(kLicensedSql);
    if (c.value == "open") return std::string(kOpenLicenseSql) + " AND NOT " + kLicensedSql;
    return "NOT " + std::string(kOpenLicenseSql) + " AND NOT " + kLicensedSql;
  }
  (void)scope;
  return std::nullopt;
}

// The licence text (about 1 KB a face) for a test's column, read only for faces whose spelling
// the test may still decide. SQLite copies a text column's value for every row that names it,
// a fifth of a rule list's time; most rows no longer need it once a face of their spelling
// passed the test or the spelling's result is settled (see SpellingRows::row_open).
std::string licence_if_open(int test_column, FamilyQuery& q) {
  if (q.rows_param == 0) {
    q.params.emplace_back(std::int64_t{0});
    q.rows_param = static_cast<int>(q.params.size());
  }
  return "CASE WHEN list_row_open(?" + std::to_string(q.rows_param) + ", family, " + std::to_string(test_column) +
         ") THEN license END";
}

std::int64_t read_styles_number(std::string_view text) {
  std::string trimmed = util::unicode::trim_white_space(text);
  // Whole numbers with an optional sign, as a 64-bit integer; anything else counts as 0.
  if (trimmed.empty()) return 0;
  std::size_t i = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  if (i == trimmed.size()) return 0;
  for (std::size_t k = i; k < trimmed.size(); ++k)
    if (trimmed[k] < '0' || trimmed[k] > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(trimmed.c_str(), &end, 10);
  if (errno == ERANGE || end != trimmed.c_str() + trimmed.size()) return 0;
  return v;
}

// The columns every family statement selects first, in this order; a ListedFace reads them. A
// rule statement then selects whether the face passes the filter's restrictions, then the
// columns its tests read.
constexpr const char* kListColumns =
    "id, family, weight, width, italic, active, starred, variable, classification, foundry, added, source";
enum ListColumn : int { kFamilyColumn = 1, kRestrictionsColumn = 12, kFirstTestColumn = 13 };

// One listed face. Most rows need few of its texts, so they are read only when asked (see
// db::TextColumn); their types are checked with the row's.
struct ListedFace {
  std::int64_t id = 0;
  db::TextColumn family;
  std::int64_t weight = 0;
  std::int64_t width = 0;
  bool italic = false;
  bool active = false;
  bool starred = false;
  bool variable = false;
  db::TextColumn classification;
  db::TextColumn foundry;
  std::int64_t added = 0;
  db::TextColumn source;
};

void read_row(db::RowReader& r, ListedFace& face) {
  face.id = r.i64();
  face.family = r.text_column();
  face.weight = r.i64();
  face.width = r.i64();
  face.italic = r.flag();
  face.active = r.flag();
  face.starred = r.flag();
  face.variable = r.flag();
  face.classification = r.text_column();
  face.foundry = r.text_column();
  face.added = r.i64();
  face.source = r.text_column();
}

}  // namespace

FamilyQuery build_family_query(const Filter& filter, const std::optional<Rules>& rules, std::string_view table) {
  FamilyQuery q;
  const std::string from = " FROM " + std::string(table) + " WHERE ";
  const std::string scope = scope_for_view(filter.view);
  const std::string head = std::string("SELECT ") + kListColumns;
  // The filter's own restrictions on a face, after the scope and the test for hidden families.
  std::string restrictions;
  auto add_restriction = [&](const std::string& clause) {
    restrictions += (restrictions.empty() ? "" : " AND ") + clause;
  };
  std::string query = util::unicode::trim_white_space(filter.query);
  if (!query.empty()) {
    q.params.emplace_back("%" + query + "%");
    add_restriction("(family LIKE ?1 OR full_name LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1)");
  }
  auto n = [&] { return std::to_string(q.params.size()); };
  if (filter.classification && !filter.classification->empty()) {
    q.params.emplace_back(*filter.classification);
    add_restriction("family IN (SELECT family" + from + "classification = ?" + n() + " AND " + scope + ")");
  }
  if (filter.script && !filter.script->empty()) {
    q.params.emplace_back(quoted_pattern(*filter.script));
    add_restriction("family IN (SELECT family" + from + "scripts LIKE ?" + n() + " AND " + scope + ")");
  }
  if (filter.variable_only) add_restriction("family IN (SELECT family" + from + "variable = 1 AND " + scope + ")");
  if (filter.id) {
    if (filter.view == "tag") {
      q.params.emplace_back(*filter.id);
      add_restriction("family IN (SELECT family FROM tag_family WHERE tag_id = ?" + n() + ")");
    } else if (filter.view == "folder") {
      q.params.emplace_back(*filter.id);
      add_restriction("folder_id = ?" + n());
    } else if (filter.view == "collection") {
      q.params.emplace_back(*filter.id);
      add_restriction("family IN (SELECT family FROM collection_family WHERE collection_id = ?" + n() + ")");
    }
  }
  if (rules) {
    // Every condition is a family-level test over the faces in scope. One pass over the scope
    // reads, per face, whether it passes the restrictions and what each condition needs; the
    // list then judges each family from its faces (see FamilyQuery). A sub-select per
    // condition would walk the whole scope once each.
    std::string columns;
    int next_column = kFirstTestColumn;
    auto add_column = [&](const std::string& expression) {
      columns += ", " + expression;
      return next_column++;
    };
    for (const auto& c : rules->conditions) {
      RuleTest test;
      if (c.field == "styles") {
        test.kind = RuleTest::Kind::styles;
        test.number = read_styles_number(c.value);
        test.negated = c.op == "atMost";
        q.tests.push_back(std::move(test));
        continue;
      }
      test.negated = c.op == "isNot" || c.op == "notContains";
      const char* text_column = c.field == "name"       ? "family"
                                : c.field == "foundry"  ? "foundry"
                                : c.field == "designer" ? "designer"
                                : c.field == "license"  ? "license"
                                                        : nullptr;
      // A value without LIKE wildcards is searched for in the column's text outside SQLite,
      // with LIKE's own rules; a family whose face already matched is not searched again. Other
      // values, and very long ones (LIKE refuses patterns over 50,000 bytes), stay with LIKE.
      if (text_column && util::is_like_literal(c.value) && c.value.size() <= 1000) {
        test.kind = RuleTest::Kind::contains;
        test.needle = c.value;
        test.column = add_column(c.field == "license" ? licence_if_open(next_column, q) : std::string(text_column));
        q.tests.push_back(std::move(test));
        continue;
      }
      auto clause = condition_clause(c, scope, q);
      if (!clause) continue;
      test.kind = RuleTest::Kind::flag;
      test.column = add_column("CASE WHEN (" + *clause + ") THEN 1 ELSE 0 END");
      q.tests.push_back(std::move(test));
    }
    q.any = rules->match == "any";
    if (!q.tests.empty()) {
      // Hidden families (a name that begins with a full stop) are left out while reading.
      q.text = head + ", " + (restrictions.empty() ? "1" : "CASE WHEN " + restrictions + " THEN 1 ELSE 0 END") +
               columns + from + scope + " ORDER BY id";
      return q;
    }
    add_restriction("(1=1)");
  }
  q.text = head + from + scope + " AND family NOT LIKE '.%'" + (restrictions.empty() ? "" : " AND " + restrictions);
  return q;
}

namespace {

constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

// What the listed faces of one spelling of a family name add up to, gathered as the rows are
// read; a `row` is the number of a face's row in reading order. Small, because interleaved
// families make every row update a different one; the texts are kept apart (SpellingTexts).
struct SpellingTotals {
  std::size_t first_row = kNoRow;
  std::size_t foundry_row = kNoRow;  // the first face with a foundry
  std::size_t default_row = kNoRow;
  std::int64_t best_score = std::numeric_limits<std::int64_t>::max();
  std::int64_t default_id = 0;
  std::int64_t added = 0;
  std::uint32_t styles = 0;
  std::uint32_t active = 0;
  std::uint32_t lower_name = 0;  // rule statements: position of the ASCII-lower-cased name
  bool system = false;
  bool starred = false;
  bool variable = false;
};

struct SpellingTexts {
  std::string foundry;
  std::string classification;  // of the default face
};

// Whether a family passes the rule tests: `passed` holds its results of the face tests, `faces`
// is its number of faces in scope.
bool passes_rules(const FamilyQuery& q, const std::uint8_t* passed, std::int64_t faces) {
  std::size_t flag = 0;
  for (const auto& t : q.tests) {
    bool ok;
    if (t.kind == RuleTest::Kind::styles) {
      ok = t.negated ? faces <= t.number : faces >= t.number;
    } else {
      ok = (passed[flag++] != 0) != t.negated;
    }
    if (ok && q.any) return true;
    if (!ok && !q.any) return false;
  }
  return !q.any;
}

void append_ascii_lower(std::string_view text, std::string& out) {
  for (char ch : text) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
}

// A family key (the lower-cased name) in a shared buffer, with its first eight bytes as a
// number so that most comparisons of the sort are one integer comparison.
struct FamilyKey {
  std::uint64_t prefix;
  std::size_t begin;
  std::size_t length;
  std::size_t spelling;
};

struct FamilyKeys {
  std::string text;
  std::vector<FamilyKey> keys;

  std::string_view view(const FamilyKey& k) const { return std::string_view(text).substr(k.begin, k.length); }
  bool same(const FamilyKey& a, const FamilyKey& b) const { return a.prefix == b.prefix && view(a) == view(b); }
  void clear() {
    text.clear();
    keys.clear();
  }
};

// What a call needs besides its results, kept by each thread from call to call: the index and
// key tables of a large library take megabytes, which fresh allocations would map and fault in
// page by page on every call.
struct ListScratch {
  NameIndex spellings;
  NameIndex lower_names;
  std::string lowered;
  FamilyKeys keys;
};

ListScratch& list_scratch() {
  thread_local ListScratch scratch;
  scratch.spellings.clear();
  scratch.lower_names.clear();
  scratch.keys.clear();
  return scratch;
}

// The filter's rule set: its own, else a stored smart filter's, else none.
std::expected<std::optional<Rules>, std::string> rule_set(db::Db& db, const Filter& filter) {
  if (filter.rules || filter.view != "smart" || !filter.id) return filter.rules;
  auto stored = smart_filter_rules_text(db, *filter.id);
  if (!stored) return std::unexpected(stored.error());
  auto parsed = read_rules(*stored);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<Rules>(std::move(*parsed));
}

// The rows of a family statement gathered per spelling of the family name (the rows of one
// family repeat it), with what the rule tests need of each spelling.
class SpellingRows {
 public:
  SpellingRows(const FamilyQuery& q, ListScratch& scratch)
      : q_(q),
        judged_(!q.tests.empty()),
        spellings_(scratch.spellings),
        lower_names_(scratch.lower_names),
        lowered_(scratch.lowered) {
    for (const auto& t : q.tests) {
      if (t.kind == RuleTest::Kind::styles)
        counts_faces_ = true;
      else
        ++flags_;
    }
  }

  // Through the reader: the list a search waits for does not queue behind the other reads of
  // the same reload (counts, groups, folders) on the main connection. `on_copy()` gives the same
  // statement over the reader's copy of the list's columns, asked for only while it is current.
  template <class OnCopy>
  std::expected<void, std::string> read(db::Db& db, OnCopy&& on_copy) {
    return db::text_result(db.with_list_rows([&](db::Connection& c, std::string_view table) -> db::Result<void> {
      if (q_.rows_param != 0) {
        // Under the connection's lock no other statement runs, so defining it again is allowed.
        const int rc = sqlite3_create_function_v2(c.raw(), "list_row_open", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                                  &SpellingRows::row_open_sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(c.last_error());
      }
      auto st = table == db::Db::kListCopy ? c.prepare(on_copy()) : c.prepare(q_.text);
      // The copy has no licence texts: a rule that reads them reads the face table.
      if (!st && table == db::Db::kListCopy) st = c.prepare(q_.text);
      if (!st) return std::unexpected(st.error());
      for (std::size_t i = 0; i < q_.params.size(); ++i) {
        auto b = std::visit([&](const auto& v) { return st->bind(static_cast<int>(i + 1), v); }, q_.params[i]);
        if (!b) return std::unexpected(b.error());
      }
      if (q_.rows_param != 0) {
        const int rc = sqlite3_bind_pointer(st->raw(), q_.rows_param, this, kRowsPointer, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(c.last_error());
      }
      for (std::size_t row_number = 0;; ++row_number) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto added = add_row(*st, row_number); !added) return added;
      }
    }));
  }

  std::size_t size() const { return spellings_.size(); }
  std::string_view name(std::size_t i) const { return spellings_.name(i); }
  const SpellingTotals& totals(std::size_t i) const { return totals_[i]; }
  SpellingTexts& texts(std::size_t i) { return texts_[i]; }

  // Whether the spelling at `i` has listed faces and passes the rule tests.
  bool listed(std::size_t i) const {
    const SpellingTotals& s = totals_[i];
    if (s.styles == 0) return false;
    return !judged_ ||
           passes_rules(q_, passed_.data() + i * flags_, counts_faces_ ? lower_name_faces_[s.lower_name] : 0);
  }

 private:
  static constexpr const char* kRowsPointer = "glyphbarn-spelling-rows";

  // list_row_open(rows, family, column): 1 while the test reading `column` may still change the
  // result of the row's spelling, else 0. Runs inside the step, before add_row sees the row, so
  // it finds the spelling (add_row then reuses it). Without the pointer every row is open.
  static void row_open_sql(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* rows = static_cast<SpellingRows*>(sqlite3_value_pointer(argv[0], kRowsPointer));
    sqlite3_result_int(context, rows == nullptr || rows->row_open(argv[1], sqlite3_value_int(argv[2])));
  }

  bool row_open(sqlite3_value* family_value, int column) {
    if (sqlite3_value_type(family_value) != SQLITE_TEXT) return true;  // add_row reports it
    const std::string_view family(reinterpret_cast<const char*>(sqlite3_value_text(family_value)),
                                  static_cast<std::size_t>(sqlite3_value_bytes(family_value)));
    if (current_ == kNoRow || spellings_.name(current_) != family) current_ = spelling_of(family);
    const std::uint8_t* flag = passed_.data() + current_ * flags_;
    bool open = true;
    for (const auto& t : q_.tests) {
      if (t.kind == RuleTest::Kind::styles) continue;
      if (t.column == column && *flag != 0) open = false;  // a face already passed it
      // A face passed a test that decides alone: one that fails the family when all must
      // pass (negated), or that passes it when any may.
      if (*flag != 0 && t.negated != q_.any) return false;
      ++flag;
    }
    return open;
  }

  // Hot path: the columns are read in place and texts copied only for a new spelling. A row
  // with a column of the wrong type (a damaged row) is left out, and counts for no rule: one
  // such row must not empty the list.
  db::Result<void> add_row(const db::Statement& st, std::size_t row_number) {
    auto face = db::read_current<ListedFace>(st);
    if (!face) {
      db::note_unreadable_row("font", st.column_int64(0), face.error());
      return {};
    }
    const std::string_view family = face->family.view();
    if (current_ == kNoRow || spellings_.name(current_) != family) current_ = spelling_of(family);
    SpellingTotals& s = totals_[current_];
    if (judged_) {
      if (counts_faces_) lower_name_faces_[s.lower_name] += 1;
      judge_tests(st.raw(), passed_.data() + current_ * flags_);
      // The column says whether the face passes the filter's restrictions; `family NOT LIKE
      // '.%'` is tested here: the name's first byte is not a full stop.
      if (sqlite3_column_int64(st.raw(), kRestrictionsColumn) == 0 || family.starts_with('.')) return {};
    }
    add_face(s, texts_[current_], *face, row_number);
    return {};
  }

  // The position of a spelling, added when it is new.
  std::size_t spelling_of(std::string_view family) {
    bool added = false;
    const std::size_t at = spellings_.find_or_add(family, added);
    if (!added) return at;
    SpellingTotals& fresh = totals_.emplace_back();
    texts_.emplace_back();
    passed_.resize(passed_.size() + flags_);
    if (counts_faces_) {
      lowered_.clear();
      append_ascii_lower(family, lowered_);
      bool new_name = false;
      fresh.lower_name = static_cast<std::uint32_t>(lower_names_.find_or_add(lowered_, new_name));
      if (new_name) lower_name_faces_.push_back(0);
    }
    return at;
  }

  // The face tests of one row, each judged until a face of the spelling passes it.
  void judge_tests(sqlite3_stmt* raw, std::uint8_t* flag) const {
    for (const auto& t : q_.tests) {
      if (t.kind == RuleTest::Kind::styles) continue;
      if (*flag == 0) {
        if (t.kind == RuleTest::Kind::flag) {
          *flag = sqlite3_column_int64(raw, t.column) != 0;
        } else if (sqlite3_value* text = sqlite3_column_value(raw, t.column); sqlite3_value_type(text) != SQLITE_NULL) {
          *flag = util::like_contains(db::TextColumn(text).view(), t.needle);  // NULL: no match
        }
      }
      ++flag;
    }
  }

  // A listed face added to its spelling's totals; `row_number` is its row's in reading order.
  static void add_face(SpellingTotals& s, SpellingTexts& texts, const ListedFace& face, std::size_t row_number) {
    if (s.first_row == kNoRow) {
      s.first_row = row_number;
      s.system = face.source.view() == "system";
      s.added = face.added;
    }
    s.styles += 1;
    if (face.active) s.active += 1;
    s.starred = s.starred || face.starred;
    s.variable = s.variable || face.variable;
    if (face.added > s.added) s.added = face.added;
    if (s.foundry_row == kNoRow) {
      if (const std::string_view foundry = face.foundry.view(); !foundry.empty()) {
        s.foundry_row = row_number;
        texts.foundry.assign(foundry);
      }
    }
    const std::int64_t score =
        std::llabs(face.weight - 400) + 4 * std::llabs(face.width - 100) + (face.italic ? 1000 : 0);
    if (score < s.best_score) {
      s.best_score = score;
      s.default_row = row_number;
      s.default_id = face.id;
      texts.classification.assign(face.classification.view());
    }
  }

  const FamilyQuery& q_;
  const bool judged_;
  std::size_t flags_ = 0;  // face tests a spelling
  bool counts_faces_ = false;
  NameIndex& spellings_;
  // Deques: their small blocks come from the allocator's free lists call after call, where a
  // growing vector of megabytes would be mapped afresh and fault in every page each time.
  std::deque<SpellingTotals> totals_;
  std::deque<SpellingTexts> texts_;
  std::size_t current_ = kNoRow;  // the spelling of the previous row
  // Rule statements: the face tests' results per spelling (`flags_` a spelling) and the faces in
  // scope per ASCII-lower-cased name (SQL's lower()).
  std::vector<std::uint8_t> passed_;
  NameIndex& lower_names_;
  std::vector<std::int64_t> lower_name_faces_;
  std::string& lowered_;
};

// The keys of the listed spellings (their lower-cased names), sorted in byte order.
void sort_family_keys(const SpellingRows& rows, FamilyKeys& out) {
  out.keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows.listed(i)) continue;
    const std::string_view name = rows.name(i);
    FamilyKey key{0, out.text.size(), 0, i};
    if (std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
      append_ascii_lower(name, out.text);
    else
      out.text += util::unicode::lower_full(name);
    key.length = out.text.size() - key.begin;
    for (std::size_t b = 0; b < 8; ++b)
      key.prefix =
          key.prefix << 8 | (b < key.length ? static_cast<unsigned char>(out.text[key.begin + b]) : std::uint64_t{0});
    out.keys.push_back(key);
  }
  std::sort(out.keys.begin(), out.keys.end(), [&out](const FamilyKey& a, const FamilyKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return out.view(a) < out.view(b);
  });
}

// One family from the spellings of one key, merged by row number exactly as if the rows had
// been grouped one by one: the name and the system flag come from the first face read, the
// foundry from the first face with one, the default face is the best score with ties to the
// earlier row.
FamilySummary merge_spellings(SpellingRows& rows, std::span<const FamilyKey> spellings) {
  FamilySummary sum;
  std::size_t first_row = kNoRow, foundry_row = kNoRow, default_row = kNoRow;
  std::int64_t best_score = std::numeric_limits<std::int64_t>::max();
  for (std::size_t k = 0; k < spellings.size(); ++k) {
    const std::size_t i = spellings[k].spelling;
    const SpellingTotals& s = rows.totals(i);
    if (s.first_row < first_row) {
      first_row = s.first_row;
      sum.name = rows.name(i);
      sum.system = s.system;
    }
    sum.styles += s.styles;
    sum.active += s.active;
    sum.starred = sum.starred || s.starred;
    sum.variable = sum.variable || s.variable;
    if (k == 0 || s.added > sum.added) sum.added = s.added;
    if (s.foundry_row < foundry_row) {
      foundry_row = s.foundry_row;
      sum.foundry = std::move(rows.texts(i).foundry);
    }
    if (s.best_score < best_score || (s.best_score == best_score && s.default_row < default_row)) {
      best_score = s.best_score;
      default_row = s.default_row;
      sum.default_id = s.default_id;
      sum.classification = std::move(rows.texts(i).classification);
    }
  }
  return sum;
}

// Whether the view lists a family; `cutoff` is the earliest time the "recent" view lists.
bool in_view(const FamilySummary& family, std::string_view view, std::int64_t cutoff) {
  if (view == "starred") return family.starred;
  if (view == "active") return family.active != 0;
  if (view == "inactive") return family.active == 0;
  if (view == "recent") return family.added >= cutoff;
  return true;
}

// The families of the sorted keys that the view lists, in key order.
std::vector<FamilySummary> families_in_view(SpellingRows& rows, const FamilyKeys& sorted, std::string_view view,
                                            std::int64_t now) {
  const std::vector<FamilyKey>& keys = sorted.keys;
  const std::int64_t cutoff = now - kRecentSeconds;
  std::vector<FamilySummary> out;
  out.reserve(keys.size());
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t end = first + 1;
    while (end < keys.size() && sorted.same(keys[end], keys[first])) ++end;
    FamilySummary family = merge_spellings(rows, std::span(keys).subspan(first, end - first));
    first = end;
    if (in_view(family, view, cutoff)) out.push_back(std::move(family));
  }
  return out;
}

}  // namespace

std::expected<std::vector<FamilySummary>, std::string> query_families(db::Db& db, const Filter& filter,
                                                                      std::int64_t now) {
  auto rules = rule_set(db, filter);
  if (!rules) return std::unexpected(rules.error());
  const FamilyQuery q = build_family_query(filter, *rules);
  ListScratch& scratch = list_scratch();
  SpellingRows rows(q, scratch);
  auto on_copy = [&] { return build_family_query(filter, *rules, db::Db::kListCopy).text; };
  if (auto read = rows.read(db, on_copy); !read) return std::unexpected(read.error());
  sort_family_keys(rows, scratch.keys);
  return families_in_view(rows, scratch.keys, filter.view, now);
}

}  // namespace glyphbarn_lib::library
