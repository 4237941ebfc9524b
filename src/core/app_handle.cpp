/*
 * Checks event names and turns payloads into compact JSON text before the shell delivers them; the
 * two emit paths differ only in the type of their payload.
 */
#include "core/app_handle.h"

#include "util/json.h"
#include "util/log.h"

namespace glyphbarn_lib {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Each byte is checked, and only ASCII letters, digits and "-", "/", ":", "_" pass:
  // "fonts-changed" is accepted, while "fonts changed" is refused for its space.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
AppHandle::~AppHandle() = default;

bool AppHandle::emit(EventName event, const util::json::Json& payload) {
  // A refused name never reaches deliver_event.
  if (!is_valid_event_name(event.text())) {
    log::get()->error("refused event with an invalid name: \"{}\"", std::string(event.text()));
    return false;
  }
  deliver_event(std::string(event.text()), util::json::dump(payload));
  return true;
}

bool AppHandle::emit_ordered(EventName event, const util::json::OJson& payload) {
  if (!is_valid_event_name(event.text())) {
    log::get()->error("refused event with an invalid name: \"{}\"", std::string(event.text()));
    return false;
  }
  deliver_event(std::string(event.text()), util::json::dump(payload));
  return true;
}

}  // namespace glyphbarn_lib
