/*
 * Describes the page protocol as JSON: one record per command-table row and one per declared
 * event, each carrying its declared shape text and the tree parsed from it. The first shape that
 * cannot be parsed ends the whole build, with an error naming that command or event.
 */
#include "app/protocol.h"

#include <algorithm>

#include "app/answer_shapes.h"
#include "app/command_table.h"
#include "core/events.h"
#include "core/payload_shape.h"
#include "util/json.h"

namespace glyphbarn_lib {

std::expected<util::json::OJson, std::string> protocol_json() {
  using util::json::OJson;
  OJson commands = OJson::array();
  for (const auto& row : command_table()) {
    OJson args = OJson::array();
    for (const auto& arg : row.args) {
      OJson a = OJson::object();
      a["key"] = arg.key;
      a["type"] = arg_type_name(arg.type);
      args.push_back(std::move(a));
    }
    // Answer shapes are parsed with kAnswerRecords so named records can be resolved; event
    // payloads are parsed without them.
    auto shape = payload_shape::parse(row.answer, kAnswerRecords);
    if (!shape) return std::unexpected("command " + std::string(row.name) + ": " + shape.error());
    OJson c = OJson::object();
    c["name"] = row.name;
    // Any value other than Runs::Main is written as "task".
    c["runs"] = row.runs == Runs::Main ? "main" : "task";
    c["args"] = std::move(args);
    c["answer"] = row.answer;
    c["shape"] = std::move(*shape);
    commands.push_back(std::move(c));
  }
  OJson events = OJson::array();
  for (const auto& event : kEvents) {
    auto shape = payload_shape::parse(event.payload);
    if (!shape) return std::unexpected("event " + std::string(event.name) + ": " + shape.error());
    OJson e = OJson::object();
    e["name"] = event.name;
    e["payload"] = event.payload;
    e["shape"] = std::move(*shape);
    events.push_back(std::move(e));
  }
  OJson out = OJson::object();
  out["commands"] = std::move(commands);
  out["events"] = std::move(events);
  return out;
}

}  // namespace glyphbarn_lib
