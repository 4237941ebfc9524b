// The family filter and the smart-filter rule set as the page and the database hold them: the
// records, their strict readers and the rules' writer.
#include "library/family_filter.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

namespace {

// Every type mismatch in these readers is reported in this one form, "invalid type: <what was
// found>, expected <what was wanted>".
std::string type_error(const Json& v, std::string_view expected) {
  return "invalid type: " + util::json::describe(v) + ", expected " + std::string(expected);
}

// No conversion is done: a number or null fails with type_error naming "a string".
std::expected<std::string, std::string> text_field(const Json& v) {
  if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
  return v.get<std::string>();
}

// A condition may be an object keyed field, op and value, or an array of those three in that
// order; anything else fails before record_fields is asked.
std::expected<Condition, std::string> read_condition(const Json& v) {
  static const std::vector<std::string_view> fields = {"field", "op", "value"};
  if (!v.is_object() && !v.is_array()) return std::unexpected(type_error(v, "struct Condition"));
  auto values = util::json::record_fields(v, fields);
  if (!values) return std::unexpected(values.error());
  Condition c;
  std::string* targets[] = {&c.field, &c.op, &c.value};
  // Fields are checked in order and the first problem is returned. For example, with
  // {"field":"name","op":1}, op's type error is reported and value is never checked.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& slot = (*values)[i];
    if (!slot) {
      // For an array, the error names its length rather than the missing field.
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

// An empty array gives no conditions. The first bad element ends the read, and its error is
// returned unchanged.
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

// match is only required to be a string here; its value is not limited to "all" or "any".
std::expected<Rules, std::string> deserialize_rules(const Json& value) {
  static const std::vector<std::string_view> fields = {"match", "conditions"};
  if (!value.is_object() && !value.is_array()) return std::unexpected(type_error(value, "struct Rules"));
  auto values = util::json::record_fields(value, fields);
  if (!values) return std::unexpected(values.error());
  Rules rules;
  // Both fields must be present before either type is checked, so a missing field is reported even
  // when the other has the wrong type. If both are missing, "match" is named.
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

// Parse errors from parse_strict are returned as they are; a parsed value then goes through the
// same reader as a filter's inline rules.
std::expected<Rules, std::string> read_rules(std::string_view json_text) {
  auto parsed = util::json::parse_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  return deserialize_rules(*parsed);
}

// The output has the same shape that deserialize_rules accepts, so written rules read back as
// equal Rules.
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

// Unknown keys are skipped, and absent keys keep their defaults (empty text, false, nullopt).
std::expected<Filter, std::string> read_filter(const Json& value) {
  if (!value.is_object()) return std::unexpected(type_error(value, "struct Filter"));
  Filter f;
  for (const auto& [key, v] : value.items()) {
    // query and view must be strings; unlike the keys below, null is rejected here.
    if (key == "query" || key == "view") {
      auto t = text_field(v);
      if (!t) return std::unexpected(t.error());
      (key == "query" ? f.query : f.view) = std::move(*t);
    } else if (key == "classification" || key == "script") {
      auto& target = key == "classification" ? f.classification : f.script;
      // A null value leaves the optional unset, the same as an absent key.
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
      // Inline rules use the stored rules' reader, so both give the same error messages.
      auto r = deserialize_rules(v);
      if (!r) return std::unexpected(r.error());
      f.rules = std::move(*r);
    }
  }
  return f;
}

}  // namespace glyphbarn_lib::library
