#include "library/family_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>

#include "db/db.h"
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

}  // namespace

FamilyQuery build_family_query(const Filter& filter, const std::optional<Rules>& rules) {
  FamilyQuery q;
  const std::string scope = scope_for_view(filter.view);
  const std::string head =
      "SELECT id, family, weight, width, italic, active, starred, variable, classification, foundry, added, source";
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
    add_restriction("family IN (SELECT family FROM font WHERE classification = ?" + n() + " AND " + scope + ")");
  }
  if (filter.script && !filter.script->empty()) {
    q.params.emplace_back(quoted_pattern(*filter.script));
    add_restriction("family IN (SELECT family FROM font WHERE scripts LIKE ?" + n() + " AND " + scope + ")");
  }
  if (filter.variable_only) add_restriction("family IN (SELECT family FROM font WHERE variable = 1 AND " + scope + ")");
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
    int next_column = 13;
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
        test.column = add_column(text_column);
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
               columns + " FROM font WHERE " + scope + " ORDER BY id";
      return q;
    }
    add_restriction("(1=1)");
  }
  q.text = head + " FROM font WHERE " + scope + " AND family NOT LIKE '.%'" +
           (restrictions.empty() ? "" : " AND " + restrictions);
  return q;
}

namespace {

constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

// Names to dense positions (0, 1, 2, … in order of first sight): open addressing in a
// power-of-two table of hashes and positions, the names back to back in one buffer. When the
// rows of many families come interleaved every row looks its name up, so a lookup must touch
// little memory.
class NameIndex {
 public:
  std::size_t size() const { return ends_.size(); }
  // Empties the index and keeps its memory.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    names_.clear();
    ends_.clear();
  }
  std::string_view name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_.data() + begin, ends_[i] - begin);
  }
  // The position of `name`; a new name is added at the end and `added` set.
  std::size_t find_or_add(std::string_view name, bool& added) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot].position != 0; slot = (slot + 1) & mask) {
      const Slot& s = slots_[slot];
      if (s.hash == hash && this->name(s.position - 1) == name) {
        added = false;
        return s.position - 1;
      }
    }
    added = true;
    names_.append(name);
    ends_.push_back(names_.size());
    slots_[slot] = {hash, static_cast<std::uint32_t>(ends_.size())};
    if (ends_.size() * 4 > slots_.size() * 3) grow();
    return ends_.size() - 1;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;  // 1 + the name's position; 0 for a free slot
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(4096);
  std::string names_;
  std::vector<std::size_t> ends_;
};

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

// What a call needs besides its results, kept by each thread from call to call: the index and
// key tables of a large library take megabytes, which fresh allocations would map and fault in
// page by page on every call.
struct ListScratch {
  NameIndex spellings;
  NameIndex lower_names;
  std::string lowered;
  std::string key_text;
  std::vector<FamilyKey> keys;
};

ListScratch& list_scratch() {
  thread_local ListScratch scratch;
  scratch.spellings.clear();
  scratch.lower_names.clear();
  scratch.key_text.clear();
  scratch.keys.clear();
  return scratch;
}

}  // namespace

std::expected<std::vector<FamilySummary>, std::string> query_families(db::Db& db, const Filter& filter,
                                                                      std::int64_t now) {
  std::optional<Rules> rules = filter.rules;
  if (!rules && filter.view == "smart" && filter.id) {
    auto stored = db.with([&](db::Connection& c) -> std::expected<std::string, std::string> {
      auto st = c.prepare("SELECT rules FROM smart_filter WHERE id = ?1");
      if (!st) return std::unexpected(db::sql_error_text(st.error()));
      if (auto b = st->bind(1, *filter.id); !b) return std::unexpected(db::sql_error_text(b.error()));
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) return std::unexpected(db::sql_error_text(db::Connection::no_rows_error()));
      auto text = st->get_text(0);
      if (!text) return std::unexpected(db::sql_error_text(text.error()));
      return *text;
    });
    if (!stored) return std::unexpected(stored.error());
    auto parsed = read_rules(*stored);
    if (!parsed) return std::unexpected(parsed.error());
    rules = std::move(*parsed);
  }
  const FamilyQuery q = build_family_query(filter, rules);
  const bool judged = !q.tests.empty();
  std::size_t flags = 0;
  bool counts_faces = false;
  for (const auto& t : q.tests) {
    if (t.kind == RuleTest::Kind::styles)
      counts_faces = true;
    else
      ++flags;
  }

  // Faces are gathered per spelling of the family name (the rows of one family repeat it) and
  // the spellings merged into families afterwards, by row number, exactly as if the rows had
  // been grouped one by one.
  // Deques: their small blocks come from the allocator's free lists call after call, where a
  // growing vector of megabytes would be mapped afresh and fault in every page each time.
  ListScratch& scratch = list_scratch();
  NameIndex& spellings = scratch.spellings;
  std::deque<SpellingTotals> totals;
  std::deque<SpellingTexts> texts;
  // Rule statements: the face tests' results per spelling (`flags` a spelling) and the faces in
  // scope per ASCII-lower-cased name (SQL's lower()).
  std::vector<std::uint8_t> passed;
  NameIndex& lower_names = scratch.lower_names;
  std::vector<std::int64_t> lower_name_faces;
  std::string& lowered = scratch.lowered;
  // Through the reader: the list a search waits for does not queue behind the other reads of
  // the same reload (counts, groups, folders) on the main connection.
  auto read = db.with_reader([&](db::Connection& c) -> std::expected<void, std::string> {
    auto st = c.prepare(q.text);
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    for (std::size_t i = 0; i < q.params.size(); ++i) {
      auto b = std::visit([&](const auto& v) { return st->bind(static_cast<int>(i + 1), v); }, q.params[i]);
      if (!b) return std::unexpected(db::sql_error_text(b.error()));
    }
    std::size_t current = kNoRow;  // the spelling of the previous row
    for (std::size_t row_number = 0;; ++row_number) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      // Hot loop: read the columns in place and copy texts only for a new spelling. A column of
      // the wrong type ends the call with the checked reader's error.
      sqlite3_stmt* raw = st->raw();
      auto text = [raw](int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, col))) : std::string_view();
      };
      const std::string_view family = text(1);
      if (current == kNoRow || spellings.name(current) != family) {
        bool added = false;
        current = spellings.find_or_add(family, added);
        if (added) {
          SpellingTotals& fresh = totals.emplace_back();
          texts.emplace_back();
          passed.resize(passed.size() + flags);
          if (counts_faces) {
            lowered.clear();
            append_ascii_lower(family, lowered);
            bool new_name = false;
            fresh.lower_name = static_cast<std::uint32_t>(lower_names.find_or_add(lowered, new_name));
            if (new_name) lower_name_faces.push_back(0);
          }
        }
      }
      SpellingTotals& s = totals[current];
      if (judged) {
        if (counts_faces) lower_name_faces[s.lower_name] += 1;
        std::uint8_t* flag = passed.data() + current * flags;
        for (const auto& t : q.tests) {
          if (t.kind == RuleTest::Kind::styles) continue;
          if (*flag == 0) {
            if (t.kind == RuleTest::Kind::flag) {
              *flag = sqlite3_column_int64(raw, t.column) != 0;
            } else if (const auto* p = sqlite3_column_text(raw, t.column)) {  // NULL: no match
              *flag =
                  util::like_contains(std::string_view(reinterpret_cast<const char*>(p),
                                                       static_cast<std::size_t>(sqlite3_column_bytes(raw, t.column))),
                                      t.needle);
            }
          }
          ++flag;
        }
        // The column says whether the face passes the filter's restrictions; `family NOT LIKE
        // '.%'` is tested here: the name's first byte is not a full stop.
        if (sqlite3_column_int64(raw, 12) == 0 || family.starts_with('.')) continue;
      }
      static constexpr int kIntColumns[] = {0, 2, 3, 4, 5, 6, 7, 10};
      static constexpr int kTextColumns[] = {1, 8, 9, 11};
      for (int col : kIntColumns)
        if (sqlite3_column_type(raw, col) != SQLITE_INTEGER)
          return std::unexpected(db::sql_error_text(st->get_i64(col).error()));
      for (int col : kTextColumns)
        if (sqlite3_column_type(raw, col) != SQLITE_TEXT)
          return std::unexpected(db::sql_error_text(st->get_text(col).error()));
      const std::int64_t id = sqlite3_column_int64(raw, 0);
      const std::int64_t weight = sqlite3_column_int64(raw, 2);
      const std::int64_t width = sqlite3_column_int64(raw, 3);
      const bool italic = sqlite3_column_int64(raw, 4) != 0;
      const std::int64_t added = sqlite3_column_int64(raw, 10);
      if (s.first_row == kNoRow) {
        s.first_row = row_number;
        s.system = text(11) == "system";
        s.added = added;
      }
      s.styles += 1;
      if (sqlite3_column_int64(raw, 5) != 0) s.active += 1;
      s.starred = s.starred || sqlite3_column_int64(raw, 6) != 0;
      s.variable = s.variable || sqlite3_column_int64(raw, 7) != 0;
      if (added > s.added) s.added = added;
      if (s.foundry_row == kNoRow) {
        if (std::string_view foundry = text(9); !foundry.empty()) {
          s.foundry_row = row_number;
          texts[current].foundry = std::string(foundry);
        }
      }
      std::int64_t score = std::llabs(weight - 400) + 4 * std::llabs(width - 100) + (italic ? 1000 : 0);
      if (score < s.best_score) {
        s.best_score = score;
        s.default_row = row_number;
        s.default_id = id;
        texts[current].classification.assign(text(8));
      }
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());

  // Families keyed by the lower-cased name, in byte order: the keys of the listed spellings,
  // sorted. Of a family's spellings the name and the system flag come from the first face
  // read, the foundry from the first face with one, the default face is the best score with
  // ties to the earlier row.
  std::string& key_text = scratch.key_text;
  std::vector<FamilyKey>& keys = scratch.keys;
  keys.reserve(spellings.size());
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const SpellingTotals& s = totals[i];
    if (s.styles == 0) continue;
    if (judged && !passes_rules(q, passed.data() + i * flags, counts_faces ? lower_name_faces[s.lower_name] : 0))
      continue;
    const std::string_view name = spellings.name(i);
    FamilyKey key{0, key_text.size(), 0, i};
    if (std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
      append_ascii_lower(name, key_text);
    else
      key_text += util::unicode::lower_full(name);
    key.length = key_text.size() - key.begin;
    for (std::size_t b = 0; b < 8; ++b)
      key.prefix =
          key.prefix << 8 | (b < key.length ? static_cast<unsigned char>(key_text[key.begin + b]) : std::uint64_t{0});
    keys.push_back(key);
  }
  auto key_view = [&](const FamilyKey& k) { return std::string_view(key_text).substr(k.begin, k.length); };
  std::sort(keys.begin(), keys.end(), [&](const FamilyKey& a, const FamilyKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return key_view(a) < key_view(b);
  });

  const std::int64_t cutoff = now - kRecentSeconds;
  std::vector<FamilySummary> out;
  out.reserve(keys.size());
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t end = first + 1;
    while (end < keys.size() && keys[end].prefix == keys[first].prefix && key_view(keys[end]) == key_view(keys[first]))
      ++end;
    FamilySummary sum;
    std::size_t first_row = kNoRow, foundry_row = kNoRow, default_row = kNoRow;
    std::int64_t best_score = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = first; k < end; ++k) {
      const std::size_t i = keys[k].spelling;
      const SpellingTotals& s = totals[i];
      if (s.first_row < first_row) {
        first_row = s.first_row;
        sum.name = spellings.name(i);
        sum.system = s.system;
      }
      sum.styles += s.styles;
      sum.active += s.active;
      sum.starred = sum.starred || s.starred;
      sum.variable = sum.variable || s.variable;
      if (k == first || s.added > sum.added) sum.added = s.added;
      if (s.foundry_row < foundry_row) {
        foundry_row = s.foundry_row;
        sum.foundry = std::move(texts[i].foundry);
      }
      if (s.best_score < best_score || (s.best_score == best_score && s.default_row < default_row)) {
        best_score = s.best_score;
        default_row = s.default_row;
        sum.default_id = s.default_id;
        sum.classification = std::move(texts[i].classification);
      }
    }
    first = end;
    if (filter.view == "starred" && !sum.starred) continue;
    if (filter.view == "active" && sum.active == 0) continue;
    if (filter.view == "inactive" && sum.active != 0) continue;
    if (filter.view == "recent" && sum.added < cutoff) continue;
    out.push_back(std::move(sum));
  }
  return out;
}

}  // namespace glyphbarn_lib::library
