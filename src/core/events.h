#pragma once
// Every event the native side sends to the page, with the shape of its payload, in one list.
// `AppHandle::emit` takes an `EventName`: a name written in the code compiles only when it is
// in this list. The build writes the list, with the command table, into the protocol file that
// the page's tests check their listeners against (app/protocol_main.cpp); the test handle
// checks every payload a native test emits against its shape (tests/support/test_app.cpp).
//
// Payload shapes use the notation of the page's TypeScript (read by core/payload_shape.h):
//   null  text  int  number  bool  any       a JSON value of that kind (int: no fraction)
//   'ready'                                  exactly that text
//   T[]                                      a list of T
//   [A, B]                                   an array of exactly these items
//   {key: T, ...}                            an object with exactly these keys (order as sent)
//   A|B                                      either
//   Name                                     a named shape, where the reader is given names
//                                            (the commands' answers: app/answer_shapes.h)
//
// Adding an event: one row below; the page listens through web/src/bridge/events.ts.
#include <string_view>

namespace glyphbarn_lib {

struct EventSpec {
  std::string_view name;
  std::string_view payload;  // shape
};

inline constexpr EventSpec kEvents[] = {
    {"fonts://changed", "null"},
    {"activation://progress", "{done: int, total: int}"},
    {"auto://activated", "{app: text, psName: text}"},
    {"import://progress",
     "{families: text[], done: int, total: int, added: int, duplicates: int, failed: int, finished: bool}"},
    {"webfont://progress", "{family: text, done: int, total: int, error: text|null}"},
    {"kit://progress", "[int, int]"},
    {"update://available", "{version: text, current: text, notes: text|null, date: text|null}"},
    {"update://progress", "{downloaded: int, total: int, state: 'downloading'|'installing'|'ready'|'error'}"},
    {"open-documents", "text[]"},
    {"menu", "text"},
    {"shell://drag-enter", "{paths: text[], position: {x: int, y: int}}"},
    {"shell://drag-over", "{position: {x: int, y: int}}"},
    {"shell://drag-drop", "{paths: text[], position: {x: int, y: int}}"},
    {"shell://drag-leave", "null"},
    {"shell://reloaded-after-error", "{reason: text}"},
};

namespace detail {
// Not constexpr on purpose: reaching it while compiling an EventName is the compile error
// "call to non-constexpr function ... event_missing_from_kEvents".
void event_missing_from_kEvents();
}  // namespace detail

// The name of an event to send. Built from a string literal, it must be in kEvents (checked by
// the compiler); `EventName::unlisted` takes a name chosen at run time (the test build's event
// bursts), which `emit` only checks for its characters.
class EventName {
 public:
  consteval EventName(const char* name) : text_(name) {
    for (const auto& event : kEvents)
      if (event.name == text_) return;
    detail::event_missing_from_kEvents();
  }
  static EventName unlisted(std::string_view name) { return EventName(name, 0); }

  constexpr std::string_view text() const { return text_; }

 private:
  constexpr EventName(std::string_view name, int) : text_(name) {}
  std::string_view text_;
};

// The row of `name`, or nullptr.
const EventSpec* find_event(std::string_view name);

}  // namespace glyphbarn_lib
