#pragma once
// The one JSON layer of the program. Untrusted text is read only through `parse_strict`, and
// untrusted values only through the typed readers below — never with `get<>` directly.
// Writers never throw on invalid UTF-8 (it is replaced) and write 32-bit floats the shortest way.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_fwd.h"

namespace glyphbarn_lib::util::json {

struct ParseOptions {
  // Deepest nesting accepted: a value nested `max_depth` arrays/objects deep parses,
  // one level more is refused. Below 128 so a hostile file cannot exhaust the stack.
  int max_depth = 127;
  // Refuse an object that repeats a key (records ask for it; the parser would keep the last).
  bool reject_duplicate_keys = true;
};

// Parses one JSON text. Refuses a byte-order mark, anything but white space after the value,
// invalid UTF-8 inside strings, nesting past the limit and (by default) duplicate keys.
// The error is a short English description.
std::expected<Json, std::string> parse_strict(std::string_view text, ParseOptions options = {});
std::expected<OJson, std::string> parse_strict_ordered(std::string_view text, ParseOptions options = {});

// The same strict reading without building a document: the events of one JSON text in order,
// for callers that walk large texts. Scalars arrive as `value` (`text` set for a string, null
// otherwise); an object's members as `key` followed by the member's events. The checks and the
// error texts are parse_strict's; after an error some events may already have been delivered.
class StrictEvents {
 public:
  virtual ~StrictEvents() = default;
  virtual void value(const std::string* text) = 0;
  virtual void key(const std::string& key) = 0;
  virtual void start_object() = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
};
std::expected<void, std::string> parse_strict_events(std::string_view text, StrictEvents& events,
                                                     ParseOptions options = {});

// Typed readers of untrusted values. The error text describes the mismatch
// ("invalid type: string \"x\", expected a boolean" and the like).
std::expected<std::int64_t, std::string> read_i64(const Json& v);  // integer form only, signed 64-bit range
std::expected<bool, std::string> read_bool(const Json& v);
std::expected<std::string, std::string> read_string(const Json& v);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v);
std::expected<double, std::string> read_number(const Json& v);  // any JSON number
std::string describe(const Json& v);  // "string \"abc\"", "integer `3`", "null", ... for error texts

// Writers. `indent` < 0: compact. Invalid UTF-8 is replaced by U+FFFD, never thrown.
std::string dump(const Json& v, int indent = -1);
std::string dump(const OJson& v, int indent = -1);
// Appends `s` as a JSON string, exactly as the writers above write it: for answers written
// without building a JSON value first.
void append_string(std::string_view s, std::string& out);

// A 32-bit float as a JSON value whose text is the shortest decimal that reads back to the
// same float (".0" kept for whole numbers: 100 -> "100.0"; 0.1f -> "0.1"; 1e20f -> "1e+20").
// A non-finite value is null.
Json f32(float value);
std::string f32_text(float value);  // the same text as dump(f32(value))

// Records: a reader of a record given as an object (unknown keys skipped) or as an array of
// its fields in declaration order (at most `fields.size()` elements; missing trailing fields
// are absent). Returns the value of each field in declaration order, or nullopt for an
// absent field. Errors: not an object/array, array too long, duplicate keys are the parser's.
std::expected<std::vector<std::optional<Json>>, std::string> record_fields(const Json& v,
                                                                           const std::vector<std::string_view>& fields);

}  // namespace glyphbarn_lib::util::json
