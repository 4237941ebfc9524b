#pragma once
// The GTK 3 + WebKitGTK 4.1 shell, private to src/platform/shell/: one class whose parts live
// in a file per job:
//   gtk_shell.cpp         building, start-up, the event loop and its end, files opened
//   gtk_window.cpp        window "main", its view, web context and navigation policy
//   gtk_schemes.cpp       the app scheme's embedded files and the registered URI schemes
//   gtk_page_calls.cpp    the page-message router: program commands and shell commands
//   gtk_page_events.cpp   events and replies on their way into the page
//   gtk_page_process.cpp  reloading the page after its process ended
//   gtk_menu_model.cpp    the menu bar as a GMenu model and the standard items' actions
//   gtk_drops.cpp         files dropped from outside
//   gtk_printing.cpp      printing the window
//   gtk_instance.cpp      single instance and restart
// Every member runs on the main thread unless its comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/shell/bridge.h"
#include "platform/shell/event_queue.h"
#include "platform/shell/menu.h"
#include "platform/shell/page_message.h"
#include "platform/shell/page_recovery.h"
#include "platform/shell/shell.h"
#include "util/log.h"

namespace glyphbarn_lib::platform {

class GtkShell;
class PageReply;

std::shared_ptr<spdlog::logger> shell_logger();

// The main-thread queue: every posted function runs from an idle source of the default
// context, in the order posted (also when posted from the main thread, so a reply never runs
// inside the call that produced it).
void post_to_main(std::function<void()> fn);

// /proc/self/exe, captured at start for the restart; empty when unknown.
std::string executable_path();

class GtkAppHandle : public AppHandle {
 public:
  GtkAppHandle()
      : AppHandle(std::make_shared<Runtime>()),
        main_thread_(std::this_thread::get_id()),
        events_([this] { post_main([this] { events_.drain(sink_); }); }) {}

  void post_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // Main thread, before events flow.
  void set_event_sink(EventQueue::Sink sink) { sink_ = std::move(sink); }

 protected:
  void deliver_event(std::string name, std::string payload_json) override {
    events_.push(std::move(name), std::move(payload_json));
  }

 private:
  std::thread::id main_thread_;
  EventQueue::Sink sink_ = [](const std::string&, const std::string&) {};
  EventQueue events_;
};

struct SchemeSlot {
  GtkShell* shell;
  SchemeHandler handler;
};

class GtkShell : public Shell, public WindowShell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const AppConfig& config, ShellOptions options, ShellBuilder& builder);
  std::expected<void, std::string> init(ShellBuilder& builder);

  AppHandle& handle() override { return handle_; }
  // One call of a page function on its way into the page: the function's body, its arguments
  // and the size of its texts.
  struct PageMessage {
    const char* body;
    const char* what;  // for the log
    PageArgs args;
    std::size_t bytes;
  };
  // Any thread: the messages that carry the reply `envelope` to the call `id`: one, or the
  // pieces of a long answer, which the page joins before its reply function sees them.
  static std::vector<PageMessage> reply_messages(const std::string& id, std::string envelope);

  // ---- WindowShell ----
  std::expected<void, std::string> print_window() override;
  std::string restart() override;
  void on_before_restart(std::function<void()> step) override;  // any thread
  void quit() override;                                         // any thread

  [[noreturn]] void run(RunEventHandler handler) override;
  std::string take_hand_over(const std::vector<std::string>& paths) override;

 private:
  // ---- start-up and the event loop (gtk_shell.cpp) ----
  void on_startup();
  void on_activate();
  void fail_start(const SetupError& error);
  void on_open(GFile** files, gint n);

  // ---- restart (gtk_instance.cpp) ----
  // The embedded icons as every window's default icon, the largest kept for the About box.
  void set_default_icons();

  // ---- printing (gtk_printing.cpp) ----
  static void print_to_file(WebKitPrintOperation* op, const std::string& path);

  // ---- the menu (gtk_menu_model.cpp) ----
  void on_menu(const std::string& id);
  static const std::map<std::string, const char*>& editing_commands();
  std::expected<GMenu*, std::string> build_menu_model(const MenuBar& bar);

  // ---- the window and its view (gtk_window.cpp) ----
  std::string page_origin() const;
  WebKitWebContext* create_context();
  void on_automation_started(WebKitAutomationSession* session);
  void create_window();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_engine_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  void on_load_changed(WebKitLoadEvent event);
  bool page_is_trusted() const;

  // ---- schemes (gtk_schemes.cpp) ----
  static void serve_app_file(WebKitURISchemeRequest* request);
  void serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request);

  // ---- the page's process (gtk_page_process.cpp) ----
  void on_page_process_ended(WebKitWebProcessTerminationReason reason);

  // ---- the call channel (gtk_page_calls.cpp) ----
  void on_page_message(WebKitJavascriptResult* message);
  void handle_shell_command(const std::string& name, const ShellCommand& command, const util::json::Json& args,
                            const std::shared_ptr<PageReply>& reply);
  void handle_test_command(const std::string& name, const ShellCommand& command, const util::json::Json& args,
                           const std::shared_ptr<PageReply>& reply);
  void start_dragging();

  // ---- events and replies into the page (gtk_page_events.cpp) ----
  void tell_reload_notice();
  void send_event(const std::string& name, const std::string& payload);
  void deliver_reply(const std::string& id, std::uint64_t page, const std::vector<PageMessage>& messages);
  void queue_message(PageMessage message, std::optional<std::uint64_t> page, std::string id = {});
  void send_outbox();
  void call_page(const PageMessage& message);

  // ---- file drops from outside (gtk_drops.cpp) ----
  void connect_drops();
  void cancel_pending_leave();
  void end_drag();
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data);

  const AppConfig& config_;
  ShellOptions options_;
  std::string exe_path_;
  GtkAppHandle handle_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  MenuEventHandler menu_event_;
  InvokeHandler invoke_;
  SetupHook setup_;
  RunEventHandler handler_;
  std::shared_ptr<Dialogs> dialogs_;

  GtkApplication* app_ = nullptr;
  GMenu* menubar_ = nullptr;
  std::vector<std::pair<std::string, std::string>> accels_;
  GtkWidget* window_ = nullptr;
  GdkPixbuf* about_logo_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::optional<SetupError> setup_error_;  // the set-up hook failed before the window
  bool start_failed_ = false;

  // The document the view shows: counted up at each new document and when the page's process
  // ends, so a reply goes only to the page that made the call.
  std::uint64_t page_ = 0;
  // Messages waiting for their turn, oldest first: the page gets about one piece's worth of
  // text per turn of the main loop, so a long answer never holds the window for its whole
  // length. `page` is the page a reply is for (none for an event).
  struct Outgoing {
    PageMessage message;
    std::optional<std::uint64_t> page;
    std::string id;
  };
  std::deque<Outgoing> outbox_;
  bool outbox_turn_due_ = false;
  std::shared_ptr<Clock> clock_;
  std::optional<PageRecovery> recovery_;
  std::optional<std::string> reload_notice_;  // why the page is being reloaded, told once it is back
  bool notice_due_ = false;                   // the reloaded document is committed; tell it at its first message
  bool page_failed_ = false;                  // past the reload limit: the window is given up

  GdkEventButton last_press_{};
  bool has_press_ = false;

  bool drag_active_ = false, drag_dropped_ = false, awaiting_data_ = false;
  int drag_x_ = 0, drag_y_ = 0;
  std::optional<std::vector<std::string>> drag_paths_;
  guint leave_source_ = 0;

  std::mutex restart_mutex_;
  std::vector<std::function<void()>> before_restart_;
};

}  // namespace glyphbarn_lib::platform
