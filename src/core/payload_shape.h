#pragma once
// The shapes of event payloads (notation in core/events.h): read into a tree that the protocol
// file carries for the page's tests, and matched against a payload in the native tests.
//
// Tree nodes (JSON objects, "type" first):
//   {"type": "null" | "text" | "int" | "number" | "bool" | "any"}
//   {"type": "literal", "value": "ready"}
//   {"type": "list", "of": T}
//   {"type": "tuple", "items": [A, B, ...]}
//   {"type": "object", "fields": [{"key": "done", "shape": T}, ...]}
//   {"type": "union", "of": [A, B, ...]}
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace glyphbarn_lib::payload_shape {

// Reads a shape. The error names the offset where reading stopped and what was expected there.
std::expected<util::json::OJson, std::string> parse(std::string_view text);

// Why `value` does not have the shape `tree` ("$.position.x: expected int, got string \"a\""),
// or none when it does.
std::optional<std::string> mismatch(const util::json::OJson& tree, const util::json::Json& value);

}  // namespace glyphbarn_lib::payload_shape
