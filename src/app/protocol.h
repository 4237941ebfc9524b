#pragma once
// The page protocol as data: every command of the table (name, main thread or task, argument
// keys and types, whether its body is built, the shape of its answer) and every event with its
// payload shape. The build
// writes it to <build>/generated/protocol.json (app/protocol_main.cpp), where the page's tests
// read it (web/src/bridge/protocol.test.ts).
#include <expected>
#include <string>

#include "util/json.h"

namespace glyphbarn_lib {

// {"commands": [{"name", "runs": "main"|"task", "available", "args": [{"key", "type"}],
//                "answer": shape text, "shape": shape tree (named records written out)}],
//  "events": [{"name", "payload": shape text, "shape": shape tree}]}
// Fails when a declared answer or payload shape cannot be read.
std::expected<util::json::OJson, std::string> protocol_json();

}  // namespace glyphbarn_lib
