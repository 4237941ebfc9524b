#pragma once
// The shapes of event payloads and command answers (notation in core/events.h): read into a
// tree that the protocol file carries for the page's tests, and matched against a payload or an
// answer in the native tests.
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
#include <span>
#include <string>
#include <string_view>

#include "util/json.h"

namespace glyphbarn_lib::payload_shape {

// A shape given a name, so that several shapes can share it ("FaceInfo" in "FaceInfo[]").
struct NamedShape {
  std::string_view name;
  std::string_view shape;
};

// Reads a shape. A word that is not a kind names one of `names`, whose tree takes its place.
// The error names the offset where reading stopped and what was expected there.
std::expected<util::json::OJson, std::string> parse(std::string_view text, std::span<const NamedShape> names = {});

// Why `value` does not have the shape `tree` ("$.position.x: expected int, got string \"a\""),
// or none when it does.
std::optional<std::string> mismatch(const util::json::OJson& tree, const util::json::Json& value);

}  // namespace glyphbarn_lib::payload_shape
