#pragma once
// What the application's start tells the program that started it: the command-line client
// starts the application in the background and waits for its socket; when the start fails, the
// application writes its reason as one line to a pipe the client reads (the start report), so
// the client can say why at once instead of waiting for a socket that never comes.
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib::util {

// The environment variable that names the start report's descriptor in the started program.
inline constexpr const char* kStartReportVariable = "GLYPHBARN_START_REPORT_FD";

// Whether DISPLAY or WAYLAND_DISPLAY names a display (an empty value names none).
bool display_named();

// The sentence of a start without a display, from the values of DISPLAY and WAYLAND_DISPLAY
// (null or empty: unset): none set gives "glyphbarn: no display found (set DISPLAY or
// WAYLAND_DISPLAY), so the app can't start"; else "glyphbarn: can't open display {name}, so the
// app can't start", naming DISPLAY when set, else WAYLAND_DISPLAY.
std::string no_display_text(const char* display, const char* wayland_display);

// Takes the start report named in the environment, once, at the very start of the application:
// the variable leaves the environment and the descriptor becomes close-on-exec, so no program
// the application starts inherits either. A value that names no pipe is ignored.
void take_start_report();

// Whether a start report is open: the program that started this one waits on it.
bool start_report_open();

// Writes `line` and "\n" to the start report and closes it; nothing when there is none.
void report_start_failure(std::string_view line);

// The start went through: closes the start report, which tells the reader nothing went wrong.
void close_start_report();

// The first line of what a started program wrote to its start report, prefixed "glyphbarn: "
// when it does not begin so; none when it wrote nothing.
std::optional<std::string> start_report_line(std::string_view written);

}  // namespace glyphbarn_lib::util
