#pragma once
// The family filter (sidebar view, search text, category, script, variable-only, group) and the
// smart-filter rule set: the records, their strict readers and the rules' writer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::library {

struct Condition {
  std::string field;
  std::string op;
  std::string value;
  bool operator==(const Condition&) const = default;
};

struct Rules {
  std::string match;  // "all" or "any"; anything but "any" means all
  std::vector<Condition> conditions;
  bool operator==(const Rules&) const = default;
};

struct Filter {
  std::string query;
  std::string view;
  std::optional<std::int64_t> id;
  std::optional<std::string> classification;
  std::optional<std::string> script;
  bool variable_only = false;
  std::optional<Rules> rules;
};

// Readers. Errors are the reader's description of the mismatch.
std::expected<Filter, std::string> read_filter(const util::json::Json& value);
std::expected<Rules, std::string> deserialize_rules(const util::json::Json& value);
std::expected<Rules, std::string> read_rules(std::string_view json_text);
// Compact JSON text: {"match":…,"conditions":[{"field":…,"op":…,"value":…},…]}.
std::string write_rules_json(const Rules& rules);
util::json::OJson rules_json(const Rules& rules);

}  // namespace glyphbarn_lib::library
