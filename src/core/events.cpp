/*
 * Gives the non-constexpr marker function a body and finds an event's row by a linear name search.
 */
#include "core/events.h"

namespace glyphbarn_lib {

namespace detail {
void event_missing_from_kEvents() {}
}  // namespace detail

const EventSpec* find_event(std::string_view name) {
  for (const auto& event : kEvents)
    if (event.name == name) return &event;
  return nullptr;
}

}  // namespace glyphbarn_lib
