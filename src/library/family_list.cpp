#include "library/family_list.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>

#include "db/db.h"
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

namespace {

std::string type_error(const Json& v, std::string_view expected) {
  return "invalid type: " + util::json::describe(v) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> text_field(const Json& v) {
  if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
  return v.get<std::string>();
}

std::expected<Condition, std::string> read_condition(const Json& v) {
  static const std::vector<std::string_view> fields = {"field", "op", "value"};
  if (!v.is_object() && !v.is_array()) return std::unexpected(type_error(v, "struct Condition"));
  auto values = util::json::record_fields(v, fields);
  if (!values) return std::unexpected(values.error());
  Condition c;
  std::string* targets[] = {&c.field, &c.op, &c.value};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& slot = (*values)[i];
    if (!slot) {
      if (v.is_array())
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected struct Condition with 3 elements");
      return std::unexpected("missing field `" + std::string(fields[i]) + "`");
    }
    auto t = text_field(*slot);
    if (!t) return std::unexpected(t.error());
    *targets[i] = std::move(*t);
  }
  return c;
}

std::expected<std::vector<Condition>, std::string> read_conditions_value(const Json& v) {
  if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
  std::vector<Condition> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto c = read_condition(item);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

std::expected<Rules, std::string> deserialize_rules(const Json& value) {
  static const std::vector<std::string_view> fields = {"match", "conditions"};
  if (!value.is_object() && !value.is_array()) return std::unexpected(type_error(value, "struct Rules"));
  auto values = util::json::record_fields(value, fields);
  if (!values) return std::unexpected(values.error());
  Rules rules;
  if (!(*values)[0] || !(*values)[1]) {
    if (value.is_array())
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct Rules with 2 elements");
    return std::unexpected(std::string("missing field `") + (!(*values)[0] ? "match" : "conditions") + "`");
  }
  auto match = text_field(*(*values)[0]);
  if (!match) return std::unexpected(match.error());
  rules.match = std::move(*match);
  auto conditions = read_conditions_value(*(*values)[1]);
  if (!conditions) return std::unexpected(conditions.error());
  rules.conditions = std::move(*conditions);
  return rules;
}

std::expected<Rules, std::string> read_rules(std::string_view json_text) {
  auto parsed = util::json::parse_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  return deserialize_rules(*parsed);
}

OJson rules_json(const Rules& rules) {
  OJson conditions = OJson::array();
  for (const auto& c : rules.conditions) {
    OJson o = OJson::object();
    o["field"] = c.field;
    o["op"] = c.op;
    o["value"] = c.value;
    conditions.push_back(std::move(o));
  }
  OJson out = OJson::object();
  out["match"] = rules.match;
  out["conditions"] = std::move(conditions);
  return out;
}

std::string write_rules_json(const Rules& rules) { return util::json::dump(rules_json(rules)); }

std::expected<Filter, std::string> read_filter(const Json& value) {
  if (!value.is_object()) return std::unexpected(type_error(value, "struct Filter"));
  Filter f;
  for (const auto& [key, v] : value.items()) {
    if (key == "query" || key == "view") {
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      (key == "query" ? f.query : f.view) = std::move(*t);
    } else if (key == "classification" || key == "script") {
      auto& target = key == "classification" ? f.classification : f.script;
      if (v.is_null()) continue;
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      target = std::move(*t);
    } else if (key == "variableOnly") {
      auto b = util::json::read_bool(v);
      if (!b) return std::unexpected(b.error());
      f.variable_only = *b;
    } else if (key == "id") {
      if (v.is_null()) continue;
      auto i = util::json::read_i64(v);
      if (!i) return std::unexpected(i.error());
      f.id = *i;
    } else if (key == "rules") {
      if (v.is_null()) continue;
      auto r = deserialize_rules(v);
      if (!r) return std::unexpected(r.error());
      f.rules = std::move(*r);
    }
  }
  return f;
}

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

SqlQuery build_family_query(const Filter& filter, const std::optional<Rules>& rules) {
  SqlQuery q;
  const std::string scope = scope_for_view(filter.view);
  q.text =
      "SELECT id, family, weight, width, italic, active, starred, variable, classification, foundry, added, "
      "source FROM font WHERE " +
      scope + " AND family NOT LIKE '.%'";
  std::string query = util::unicode::trim_white_space(filter.query);
  if (!query.empty()) {
    q.params.emplace_back("%" + query + "%");
    q.text += " AND (family LIKE ?1 OR full_name LIKE ?1 OR ps_name LIKE ?1 OR designer LIKE ?1 OR foundry LIKE ?1)";
  }
  auto n = [&] { return std::to_string(q.params.size()); };
  if (filter.classification && !filter.classification->empty()) {
    q.params.emplace_back(*filter.classification);
    q.text += " AND family IN (SELECT family FROM font WHERE classification = ?" + n() + " AND " + scope + ")";
  }
  if (filter.script && !filter.script->empty()) {
    q.params.emplace_back(quoted_pattern(*filter.script));
    q.text += " AND family IN (SELECT family FROM font WHERE scripts LIKE ?" + n() + " AND " + scope + ")";
  }
  if (filter.variable_only) q.text += " AND family IN (SELECT family FROM font WHERE variable = 1 AND " + scope + ")";
  if (filter.id) {
    if (filter.view == "tag") {
      q.params.emplace_back(*filter.id);
      q.text += " AND family IN (SELECT family FROM tag_family WHERE tag_id = ?" + n() + ")";
    } else if (filter.view == "folder") {
      q.params.emplace_back(*filter.id);
      q.text += " AND folder_id = ?" + n();
    } else if (filter.view == "collection") {
      q.params.emplace_back(*filter.id);
      q.text += " AND family IN (SELECT family FROM collection_family WHERE collection_id = ?" + n() + ")";
    }
  }
  if (rules) {
    // Every condition is a family-level test over the faces in scope. One grouped pass over the
    // scope gives each family a column per condition (1 when one of its faces passes) and, when
    // a styles condition asks, its number of faces counted over all spellings of its lower-cased
    // name; the rules then test those columns. A sub-select per condition would walk the whole
    // scope once each.
    std::vector<std::string> columns;
    std::vector<std::string> terms;
    bool counts_faces = false;
    for (const auto& c : rules->conditions) {
      if (c.field == "styles") {
        q.params.emplace_back(read_styles_number(c.value));
        terms.push_back(std::string("faces ") + (c.op == "atMost" ? "<=" : ">=") + " ?" + n());
        counts_faces = true;
        continue;
      }
      auto clause = condition_clause(c, scope, q);
      if (!clause) continue;
      std::string column = "r" + std::to_string(columns.size());
      columns.push_back("max(CASE WHEN (" + *clause + ") THEN 1 ELSE 0 END) AS " + column);
      terms.push_back(c.op == "isNot" || c.op == "notContains" ? "NOT " + column : column);
    }
    if (terms.empty()) {
      q.text += " AND (1=1)";
    } else {
      if (counts_faces) columns.push_back("sum(count(*)) OVER (PARTITION BY lower(family)) AS faces");
      std::string selected;
      for (const auto& column : columns) selected += ", " + column;
      std::string joined;
      const char* sep = rules->match == "any" ? " OR " : " AND ";
      for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) joined += sep;
        joined += terms[i];
      }
      q.text = "WITH rule_family AS (SELECT family" + selected + " FROM font WHERE " + scope + " GROUP BY family) " +
               q.text + " AND family IN (SELECT family FROM rule_family WHERE " + joined + ")";
    }
  }
  return q;
}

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
  SqlQuery q = build_family_query(filter, rules);

  struct Entry {
    FamilySummary summary;
    std::int64_t best_score = std::numeric_limits<std::int64_t>::max();
  };
  std::map<std::string, Entry> groups;  // keyed by the lower-cased name; byte order
  // The rows of one family repeat its name: lower-case each distinct spelling once.
  std::unordered_map<std::string, Entry*> by_spelling;
  // Through the reader: the list a search waits for does not queue behind the other reads of
  // the same reload (counts, groups, folders) on the main connection.
  auto grouped = db.with_reader([&](db::Connection& c) -> std::expected<void, std::string> {
    auto st = c.prepare(q.text);
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    for (std::size_t i = 0; i < q.params.size(); ++i) {
      auto b = std::visit([&](const auto& v) { return st->bind(static_cast<int>(i + 1), v); }, q.params[i]);
      if (!b) return std::unexpected(db::sql_error_text(b.error()));
    }
    std::string spelling;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      // Hot loop: read the columns in place and copy texts only for a new family. A column of
      // the wrong type ends the call with the checked reader's error.
      sqlite3_stmt* raw = st->raw();
      static constexpr int kIntColumns[] = {0, 2, 3, 4, 5, 6, 7, 10};
      static constexpr int kTextColumns[] = {1, 8, 9, 11};
      for (int col : kIntColumns)
        if (sqlite3_column_type(raw, col) != SQLITE_INTEGER)
          return std::unexpected(db::sql_error_text(st->get_i64(col).error()));
      for (int col : kTextColumns)
        if (sqlite3_column_type(raw, col) != SQLITE_TEXT)
          return std::unexpected(db::sql_error_text(st->get_text(col).error()));
      auto text = [raw](int col) {
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(raw, col)),
                                static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
      };
      const std::int64_t id = sqlite3_column_int64(raw, 0);
      const std::string_view family = text(1);
      const std::int64_t weight = sqlite3_column_int64(raw, 2);
      const std::int64_t width = sqlite3_column_int64(raw, 3);
      const bool italic = sqlite3_column_int64(raw, 4) != 0;
      const bool active = sqlite3_column_int64(raw, 5) != 0;
      const bool starred = sqlite3_column_int64(raw, 6) != 0;
      const bool variable = sqlite3_column_int64(raw, 7) != 0;
      const std::int64_t added = sqlite3_column_int64(raw, 10);
      bool fresh = false;
      Entry* entry;
      spelling.assign(family);
      if (auto known = by_spelling.find(spelling); known != by_spelling.end()) {
        entry = known->second;
      } else {
        auto [it, inserted] = groups.try_emplace(util::unicode::lower_full(family));
        fresh = inserted;
        entry = &it->second;
        by_spelling.emplace(spelling, entry);
      }
      Entry& e = *entry;
      if (fresh) {
        e.summary.name = std::string(family);
        e.summary.system = text(11) == "system";
        e.summary.classification = std::string(text(8));
        e.summary.foundry = std::string(text(9));
        e.summary.default_id = id;
        e.summary.added = added;
      }
      e.summary.styles += 1;
      if (active) e.summary.active += 1;
      e.summary.starred = e.summary.starred || starred;
      e.summary.variable = e.summary.variable || variable;
      if (added > e.summary.added) e.summary.added = added;
      if (e.summary.foundry.empty() && !text(9).empty()) e.summary.foundry = std::string(text(9));
      std::int64_t score = std::llabs(weight - 400) + 4 * std::llabs(width - 100) + (italic ? 1000 : 0);
      if (score < e.best_score) {
        e.best_score = score;
        e.summary.default_id = id;
        if (!fresh) e.summary.classification = std::string(text(8));
      }
    }
    return {};
  });
  if (!grouped) return std::unexpected(grouped.error());

  const std::int64_t cutoff = now - kRecentSeconds;
  std::vector<FamilySummary> out;
  out.reserve(groups.size());
  for (auto& [key, entry] : groups) {
    const auto& s = entry.summary;
    if (filter.view == "starred" && !s.starred) continue;
    if (filter.view == "active" && s.active == 0) continue;
    if (filter.view == "inactive" && s.active != 0) continue;
    if (filter.view == "recent" && s.added < cutoff) continue;
    out.push_back(std::move(entry.summary));
  }
  return out;
}

}  // namespace glyphbarn_lib::library
