#pragma once
// The application shell: one GTK 3 window "main" with a WebKitGTK view that shows the page
// embedded in the executable, the call channel between page and program, events to the page,
// URI schemes, dialogs, file drops, the menu bar, single instance, printing and restart.
//
// Protocol between the page and the native side (the page's own helpers are written against it):
//
// Page -> native:
//   window.webkit.messageHandlers.glyphbarn.postMessage({id: <string>, cmd: <string>, args: <object>})
//   `id` is the page's tag for the call (1 to 128 characters, unique within the page's life:
//   the page puts a random per-load prefix in front of a counter). The message itself answers
//   nothing; the answer comes later as a call of
//     window.__glyphbarn_reply(id, envelopeJsonText)
//   with the two texts passed as arguments (never spliced into script text), the envelope being
//   {ok: value} or {err: text} as JSON text (one string: copying a large answer between the
//   processes as one string is fast, value by value it is not). Every call with a readable id
//   is answered exactly once, a command failure included, unless the page that made it has
//   gone: answers to a page that was reloaded, or whose process ended, are dropped. A message
//   without a readable id is dropped with a log line. The shell keeps no script value of the
//   message once its handler returns (WebKit owns the script context it was made in and frees
//   it when it likes), so replies and events reach the page only through calls that WebKit
//   builds in the page's current context. Messages are accepted only while the view shows the
//   application origin (glyphbarn://localhost/, or the development server in development
//   builds); others are dropped unanswered.
//   - Program commands (any name without the "plugin:" prefix) go to the command dispatcher;
//     a name it does not know answers {err: "Command <name> not found"}.
//   - Shell commands are named "plugin:<plugin>|<command>" and are answered only when
//     "<plugin>|<command>" is granted to the window "main" by the built-in configuration
//     (underscores in <command> compare as hyphens, so "start_dragging" is the grant
//     "start-dragging"). The shell serves:
//       "plugin:dialog|open"   args {title, multiple, directory, filters: [{name, extensions}]}
//                              -> a path, a list of paths (multiple), or null when cancelled.
//                              Extension filters ignore letter case.
//       "plugin:dialog|message" args {message, title, kind: "info"|"warning"|"error",
//                              okLabel, cancelLabel} -> true when the OK button was chosen;
//                              with a cancelLabel it is a confirmation with two buttons.
//                              Texts are shown as plain text.
//       "plugin:window|start_dragging" no args -> null; moves the window with the pointer
//                              button that is held down.
//     A shell command that is not granted answers {err: "<plugin>.<command> not allowed"};
//     one granted but not served here answers {err: "Command <name> not found"}.
//   Replies are always sent on the main thread, whichever thread produced them; an answer
//   posted after events its command emitted reaches the page after those events.
//
// Native -> page events:
//   The shell calls window.__glyphbarn_event(name, payloadJsonText) with the two texts passed as
//   arguments of the call (never spliced into script text); the page parses the JSON. Events
//   are delivered on the main thread, in the order each thread emitted them. An event that
//   arrives before the page has installed its function is dropped.
//
// The page's process ended (a crash, the memory limit): the shell reloads the page at once, at
// most three times a minute (past that a message dialog gives the reason and the program
// quits), and once the reloaded page has loaded it sends
//   "shell://reloaded-after-error" {reason: text}
//
// File drops from outside the window (paths of the dragged files; positions in CSS pixels
// relative to the view; a drop never navigates the view):
//   "shell://drag-enter" {paths: [...], position: {x, y}}
//   "shell://drag-over"  {position: {x, y}}
//   "shell://drag-drop"  {paths: [...], position: {x, y}}
//   "shell://drag-leave" null
// Drags that start inside the page (families dragged onto collections and tags) stay with
// the page's own HTML drag and drop.
//
// URI schemes:
//   glyphbarn://localhost/<path>  the embedded page files ("/" is index.html), with media types.
//   Other schemes ("font", "webfont") are registered secure and CORS-enabled; their handlers
//   answer {status, headers, body}, at once or later from any thread (the answer is finished
//   on the main thread). A failure is a 404 with an empty body and no headers.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_config.h"
#include "core/app_handle.h"
#include "core/command_result.h"
#include "platform/shell/menu.h"
#include "platform/window_shell.h"

namespace glyphbarn_lib::platform {

// ---- URI schemes ----

struct SchemeRequest {
  std::string scheme;  // "font"
  std::string uri;     // the whole URI
  std::string path;    // the URI's path, still percent-encoded ("/12")
  std::string query;   // without "?"; empty when there is none
};

struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // 404, empty body, no headers.
  static SchemeResponse not_found() { return {}; }
};

// Answers one request exactly once, from any thread. Dropping it unanswered answers 404.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
};
using SchemeHandler =
    std::function<void(AppHandle& app, const SchemeRequest& request, std::shared_ptr<SchemeResponder> responder)>;

// ---- Application events ----

struct RunEvent {
  enum class Kind {
    Ready,   // the event loop started, the window exists and the set-up hook has returned
    Exit,    // the loop is ending; the last event
    Opened,  // files opened with the running application (a later start hands them over)
  };
  Kind kind = Kind::Ready;
  std::vector<std::string> urls;  // Opened: file URLs, in order
};
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;

// ---- Dialogs ----

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; compared without regard to case
};

struct OpenDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

struct MessageDialogOptions {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;  // present: a confirmation with two buttons
};

// The dialog component. Calls and answers on the main thread; `done` runs exactly once.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Empty list when cancelled.
  virtual void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  // True when the OK button was chosen.
  virtual void message(const MessageDialogOptions& options, std::function<void(bool)> done) = 0;
};

// ---- Building the shell ----

using InvokeHandler =
    std::function<bool(AppHandle& app, std::string_view name, const util::json::Json& args, BuildReplyFn build)>;
// Why the set-up hook failed: the error's text and, when it concerns one file or folder, its
// path (shown to the user beside the text).
struct SetupError {
  SetupError(std::string text, std::string path = {}) : text(std::move(text)), path(std::move(path)) {}
  std::string text;
  std::string path;
};
using SetupResult = std::expected<void, SetupError>;
using SetupHook = std::function<SetupResult(AppHandle& app)>;
using MenuBuilder = std::function<std::expected<MenuBar, std::string>(AppHandle& app)>;
using MenuEventHandler = std::function<void(AppHandle& app, const std::string& id)>;

struct ShellOptions {
  // Test builds only: allow WebKit automation (WebDriver) and create the view controlled by it.
  bool automation = false;
  // Test builds only: answer dialogs from this file instead of showing them (see
  // ScriptedDialogs in dialogs.h).
  std::string dialog_answers_file;
  // Test builds only: the shell's own time stands still (the count of page reloads within a
  // minute), so a test reaches the limit however slowly the machine runs.
  bool frozen_clock = false;
  // Test builds only: printing the window writes this PDF file without a dialog.
  std::string print_to;
  // Test builds only: the event loop's stalls are appended to this file (stall_probe.h).
  std::string stall_log;
  // Load the page from this address instead of the embedded files (development builds).
  std::string dev_url;
  // WebKit composites the page (its hardware-acceleration policy): the raster mode's choice.
  bool composited = true;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual AppHandle& handle() = 0;
  // Runs the event loop on the main thread: runs the set-up hook once this process is the
  // running instance, creates the window "main" (or shows the hook's error instead), then
  // delivers application events to `handler` until the loop ends. Never returns: after
  // the exit event the logs are flushed and the process ends.
  [[noreturn]] virtual void run(RunEventHandler handler) = 0;
  // Main thread: files a later start of this library handed over (absolute paths), delivered
  // as files opened with the application; none shows the window. "" when taken, else why not
  // (the start failed).
  virtual std::string take_hand_over(const std::vector<std::string>& paths) = 0;
};

// Opens the display alone, before the rest of the window toolkit starts: whether there is one.
// Writes nothing; a second call answers from the display already open.
bool open_display();

// Says in one sentence that there is no display (standard error and the start report) and ends
// the process with 1.
[[noreturn]] void end_without_display();

// Starts the window toolkit on the display, or ends as end_without_display does. Call before the
// start writes anything but the library's lock.
void require_display();

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  // A named platform component ("dialog", "updater", "autostart"); initialised at build in
  // the order registered. `init` may fail the build.
  ShellBuilder& plugin(std::string name, std::function<std::expected<void, std::string>(AppHandle&)> init = nullptr);
  // A shared state object, registered on the handle when the shell is built.
  template <class T>
  ShellBuilder& manage(std::shared_ptr<T> value) {
    state_.push_back([value](AppHandle& app) { app.manage<T>(value); });
    return *this;
  }
  ShellBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  ShellBuilder& menu(MenuBuilder builder);
  ShellBuilder& on_menu_event(MenuEventHandler handler);
  ShellBuilder& invoke_handler(InvokeHandler handler);
  ShellBuilder& setup(SetupHook hook);

  // Builds the application (components, state, menu bar) for the configuration. Call on the
  // main thread, once.
  std::expected<std::unique_ptr<Shell>, std::string> build(const AppConfig& config, ShellOptions options);

 private:
  friend class GtkShell;
  std::vector<std::pair<std::string, std::function<std::expected<void, std::string>(AppHandle&)>>> plugins_;
  std::vector<std::function<void(AppHandle&)>> state_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  MenuBuilder menu_;
  MenuEventHandler menu_event_;
  InvokeHandler invoke_;
  SetupHook setup_;
};

}  // namespace glyphbarn_lib::platform
