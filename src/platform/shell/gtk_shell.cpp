// The GTK 3 + WebKitGTK 4.1 shell: window "main", the page bridge, events, schemes, dialogs,
// file drops, menu bar, single instance, printing and restart.
#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "platform/launch_arguments.h"
#include "platform/shell/bridge.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/event_queue.h"
#include "platform/shell/page_recovery.h"
#include "platform/shell/shell.h"
#include "platform/shell/stall_probe.h"
#include "platform/shell/test_features.h"
#include "platform/shell/web_assets.h"
#include "util/log.h"

namespace glyphbarn_lib::platform {
namespace json = util::json;
namespace fs = std::filesystem;

class GtkShell;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("glyphbarn_lib::shell"); }

// The body of the page function call that delivers one event; `name` and `payload` are its
// arguments, never part of the text.
constexpr const char* kEventBody =
    "if (typeof window.__glyphbarn_event === 'function') window.__glyphbarn_event(name, payload);";
// The same for the reply to one call: `id` is the page's tag of the call, `envelope` the JSON
// text of {ok} or {err}.
constexpr const char* kReplyBody =
    "if (typeof window.__glyphbarn_reply === 'function') window.__glyphbarn_reply(id, envelope);";

// The event that tells a page reloaded after its process ended that this happened.
constexpr const char* kReloadedAfterErrorEvent = "shell://reloaded-after-error";

// Text handed to the page as a GVariant string, which must be UTF-8: our JSON writers already
// replace invalid sequences, this keeps one slip from dropping the whole call.
GVariant* page_text(const std::string& text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return g_variant_new_string(text.c_str());
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* v = g_variant_new_string(valid);
  g_free(valid);
  return v;
}

const char* page_end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "the page's process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the page's process ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the page's process was ended";
  }
  return "the page's process ended";
}

std::string executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The main-thread queue: every posted function runs from an idle source of the default
// context, in the order posted (also when posted from the main thread, so a reply never runs
// inside the call that produced it).
void post_to_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        run_guarded("main-thread work", *static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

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

// Finishes a scheme request on the main thread, once; an unanswered request answers 404.
class GtkSchemeResponder : public SchemeResponder {
 public:
  GtkSchemeResponder(AppHandle& app, WebKitURISchemeRequest* request)
      : app_(app), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~GtkSchemeResponder() override {
    if (!answered_.exchange(true))
      finish(SchemeResponse::not_found());
    else if (request_)
      release(request_);
  }
  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    finish(std::move(response));
  }

  static void finish_now(WebKitURISchemeRequest* request, const SchemeResponse& r, GBytes* bytes = nullptr) {
    if (!bytes) bytes = g_bytes_new(r.body.data(), r.body.size());
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                          r.status == 200   ? "OK"
                                          : r.status == 404 ? "Not Found"
                                                            : nullptr);
    if (!r.headers.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : r.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

 private:
  void finish(SchemeResponse response) {
    auto* request = std::exchange(request_, nullptr);
    auto run = [request, response = std::move(response)] {
      finish_now(request, response);
      g_object_unref(request);
    };
    if (app_.on_main_thread())
      run();
    else
      app_.post_main(std::move(run));
  }
  void release(WebKitURISchemeRequest* request) {
    if (app_.on_main_thread())
      g_object_unref(request);
    else
      app_.post_main([request] { g_object_unref(request); });
  }

  AppHandle& app_;
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// One page call's reply: delivers the envelope once, on the main thread, through `deliver`
// (which tags it with the call's id for the page that asked). The last reference may be dropped
// on any thread (a worker that answered, or a command that never answers): an unanswered call
// is then answered with an error on the main thread. It keeps no script value and no script
// context: WebKit owns those and may free them once the message handler has returned.
class PageReply {
 public:
  using Deliver = std::function<void(const std::string& envelope)>;  // main thread only
  PageReply(AppHandle& app, Deliver deliver) : app_(app), deliver_(std::move(deliver)) {}
  ~PageReply() {
    if (sent_) return;
    auto finish = [deliver = std::move(deliver_)] { deliver(err_envelope("the command ended without an answer")); };
    if (app_.on_main_thread())
      finish();
    else
      app_.post_main(std::move(finish));
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Main thread only.
  void send_now(const std::string& envelope) {
    if (sent_) return;
    sent_ = true;
    deliver_(envelope);
  }

 private:
  AppHandle& app_;
  Deliver deliver_;
  bool sent_ = false;
};

// The test build's clock that stands still (--frozen-clock).
class FrozenClock : public Clock {
 public:
  explicit FrozenClock(std::int64_t now) : now_(now) {}
  std::int64_t now_unix_seconds() const override { return now_; }

 private:
  std::int64_t now_;
};

struct SchemeSlot {
  GtkShell* shell;
  SchemeHandler handler;
};

}  // namespace

class GtkShell : public Shell, public WindowShell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const AppConfig& config, ShellOptions options, ShellBuilder& builder)
      : config_(config), options_(std::move(options)), exe_path_(executable_path()) {
    schemes_ = std::move(builder.schemes_);
    menu_event_ = std::move(builder.menu_event_);
    invoke_ = std::move(builder.invoke_);
    setup_ = std::move(builder.setup_);
  }

  std::expected<void, std::string> init(ShellBuilder& builder) {
    for (auto& add : builder.state_) add(handle_);
    for (auto& [name, init] : builder.plugins_) {
      if (!init) continue;
      auto r = init(handle_);
      if (!r) return std::unexpected(r.error());
    }
    if (options_.dialog_answers_file.empty())
      dialogs_ = std::make_shared<GtkDialogs>([this] { return window_ ? GTK_WINDOW(window_) : nullptr; });
    else
      dialogs_ = std::make_shared<ScriptedDialogs>(options_.dialog_answers_file);
    handle_.manage<Dialogs>(dialogs_);

    MenuBar bar;
    if (builder.menu_) {
      auto built = builder.menu_(handle_);
      if (!built) return std::unexpected(built.error());
      bar = std::move(*built);
    } else {
      bar = standard_menu_bar(config_.product_name);
    }
    auto model = build_menu_model(bar);
    if (!model) return std::unexpected(model.error());
    menubar_ = *model;

    app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
    if (!app_) return std::unexpected("the application identifier is not valid");
    return {};
  }

  AppHandle& handle() override { return handle_; }

  // ---- WindowShell ----
  std::expected<void, std::string> print_window() override {
    if (!view_) return std::unexpected("the window is not open");
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    if (options_.print_to.empty()) {
      webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
      g_object_unref(op);
      return {};
    }
    print_to_file(op, options_.print_to);
    return {};
  }

  // Prints without a dialog through GTK's file backend into "<path>.part", renamed to `path`
  // once the operation has finished, so a reader never sees half a file. Page margins are
  // zero: the page's print style sheet lays out the paper itself.
  static void print_to_file(WebKitPrintOperation* op, const std::string& path) {
    const std::string part = path + ".part";
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(part.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, a4);
    gtk_paper_size_free(a4);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin})
      set(setup, 0, GTK_UNIT_POINTS);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(settings);
    g_object_unref(setup);

    struct Job {
      std::string part;
      std::string path;
    };
    auto* job = new Job{part, path};
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                       auto* j = static_cast<Job*>(data);
                       log::get()->warn("printing to {} failed: {}", j->path, error ? error->message : "unknown");
                       std::error_code ec;
                       fs::remove(j->part, ec);
                     }),
                     job);
    g_signal_connect_data(
        op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer data) {
          auto* j = static_cast<Job*>(data);
          std::error_code ec;
          if (fs::exists(j->part, ec)) fs::rename(j->part, j->path, ec);
          if (ec) log::get()->warn("printing to {}: {}", j->path, ec.message());
          g_object_unref(o);  // the reference taken when printing started
        }),
        job, +[](gpointer data, GClosure*) { delete static_cast<Job*>(data); }, GConnectFlags(0));
    webkit_print_operation_print(op);
  }

  std::string restart() override {
    if (exe_path_.empty()) return "the executable's path is not known";
    std::vector<std::function<void()>> steps;
    {
      std::lock_guard lock(restart_mutex_);
      steps = before_restart_;
    }
    for (auto& step : steps) run_guarded("before restart", step);
    if (app_) {
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
    log::flush_all();
    std::fflush(nullptr);
    // Nothing this process opened may leak into the new one.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      int fd = std::atoi(entry.path().filename().c_str());
      if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    char* argv[] = {const_cast<char*>(exe_path_.c_str()), nullptr};
    execv(exe_path_.c_str(), argv);
    const int err = errno;
    return std::string("restart failed: ") + g_strerror(err);
  }

  void on_before_restart(std::function<void()> step) override {
    std::lock_guard lock(restart_mutex_);
    before_restart_.push_back(std::move(step));
  }

  void quit() override {
    handle_.post_main([this] {
      if (app_) g_application_quit(G_APPLICATION(app_));
    });
  }

  // ---- running ----
  [[noreturn]] void run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    handle_.set_event_sink([this](const std::string& name, const std::string& payload) { send_event(name, payload); });

    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }),
                     this);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                     this);
    g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_open(files, n);
                     }),
                     this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      logger()->warn("single-instance registration failed: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(app_))) {
      forward_to_primary();
    }

    g_unix_signal_add(
        SIGTERM,
        +[](gpointer self) -> gboolean {
          g_application_quit(G_APPLICATION(static_cast<GtkShell*>(self)->app_));
          return G_SOURCE_CONTINUE;
        },
        this);
    g_unix_signal_add(
        SIGINT,
        +[](gpointer self) -> gboolean {
          g_application_quit(G_APPLICATION(static_cast<GtkShell*>(self)->app_));
          return G_SOURCE_CONTINUE;
        },
        this);

    if (!options_.stall_log.empty()) start_stall_probe(options_.stall_log);
    // The process arguments belong to the command-line entry and the set-up hook.
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    logger()->info("event loop ended");
    RunEvent exit_event;
    exit_event.kind = RunEvent::Kind::Exit;
    if (handler_) run_guarded("exit handling", [&] { handler_(handle_, exit_event); });
    logger()->info("exit handling done");
    log::flush_all();
    std::fflush(nullptr);
    // Background threads keep running until the process ends; no shared state is torn down.
    _exit(status);
  }

 private:
  // A second launch: hand the arguments that name existing paths to the running instance.
  [[noreturn]] void forward_to_primary() {
    std::vector<GFile*> files;
    const auto& args = launch_arguments();
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::error_code ec;
      if (!fs::exists(args[i], ec)) continue;
      auto absolute = fs::absolute(args[i], ec);
      if (ec) continue;
      files.push_back(g_file_new_for_path(absolute.c_str()));
    }
    if (files.empty())
      g_application_activate(G_APPLICATION(app_));
    else
      g_application_open(G_APPLICATION(app_), files.data(), static_cast<gint>(files.size()), "");
    for (auto* f : files) g_object_unref(f);
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    logger()->info("handed {} path(s) to the running instance", files.size());
    log::flush_all();
    std::fflush(nullptr);
    _exit(0);
  }

  void on_startup() {
    gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));
    GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer self) {
                       static_cast<GtkShell*>(self)->on_menu(g_variant_get_string(param, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    for (const auto& [detailed, accel] : accels_) {
      const char* accels[] = {accel.c_str(), nullptr};
      gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
    }
  }

  void on_activate() {
    if (start_failed_) return;
    if (window_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    create_window();
    if (setup_) {
      auto r = setup_(handle_);
      if (!r) return fail_start(r.error());
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    if (handler_) run_guarded("ready handling", [&] { handler_(handle_, ready); });
  }

  // A set-up that failed: the text on standard error and, for a user who started from the
  // desktop, in a message dialog with the file concerned; then the program ends. Nothing is
  // removed or rewritten.
  void fail_start(const SetupError& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.text.c_str());
    log::flush_all();
    std::fflush(nullptr);
    if (!gdk_display_get_default() || !dialogs_) _exit(1);
    // The window goes first: its page must not call into a program that has no state.
    start_failed_ = true;
    g_application_hold(G_APPLICATION(app_));
    if (window_) gtk_widget_destroy(window_);
    MessageDialogOptions options;
    options.kind = "error";
    options.title = config_.product_name + " could not start";
    options.message = "Failed to setup app: " + error.text;
    if (!error.path.empty()) options.message += "\n\nFile: " + error.path;
    options.ok_label = "Quit";
    dialogs_->message(options, [](bool) {
      log::flush_all();
      std::fflush(nullptr);
      _exit(1);
    });
  }

  void on_open(GFile** files, gint n) {
    if (start_failed_) return;
    if (!window_) on_activate();
    RunEvent opened;
    opened.kind = RunEvent::Kind::Opened;
    for (gint i = 0; i < n; ++i) {
      char* uri = g_file_get_uri(files[i]);
      if (uri) opened.urls.emplace_back(uri);
      g_free(uri);
    }
    logger()->info("files opened with the application: {}", opened.urls.size());
    for (const auto& url : opened.urls) logger()->info("opened: {}", file_url_to_path(url).value_or(url));
    gtk_window_present(GTK_WINDOW(window_));
    if (handler_) run_guarded("opened files", [&] { handler_(handle_, opened); });
  }

  void on_menu(const std::string& id) {
    if (id == "quit") {
      g_application_quit(G_APPLICATION(app_));
    } else if (id == "close-window") {
      if (window_) gtk_window_close(GTK_WINDOW(window_));
    } else if (id == "hide" || id == "minimize") {
      if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    } else if (id == "zoom") {
      if (window_) {
        if (gtk_window_is_maximized(GTK_WINDOW(window_)))
          gtk_window_unmaximize(GTK_WINDOW(window_));
        else
          gtk_window_maximize(GTK_WINDOW(window_));
      }
    } else if (id == "fullscreen") {
      if (window_) {
        GdkWindow* w = gtk_widget_get_window(window_);
        if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN))
          gtk_window_unfullscreen(GTK_WINDOW(window_));
        else
          gtk_window_fullscreen(GTK_WINDOW(window_));
      }
    } else if (id == "about") {
      gtk_show_about_dialog(window_ ? GTK_WINDOW(window_) : nullptr, "program-name", config_.product_name.c_str(),
                            "version", config_.version.c_str(), "comments", config_.description.c_str(), nullptr);
    } else if (editing_commands().contains(id)) {
      if (view_) webkit_web_view_execute_editing_command(view_, editing_commands().at(id));
    } else if (menu_event_) {
      run_guarded("menu event", [&] { menu_event_(handle_, id); });
    }
  }

  static const std::map<std::string, const char*>& editing_commands() {
    static const std::map<std::string, const char*> m = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    return m;
  }

  std::expected<GMenu*, std::string> build_menu_model(const MenuBar& bar) {
    GMenu* root = g_menu_new();
    std::string error;
    std::function<void(GMenu*, const std::vector<MenuEntry>&)> fill = [&](GMenu* menu,
                                                                          const std::vector<MenuEntry>& entries) {
      GMenu* section = g_menu_new();
      for (const auto& e : entries) {
        if (!error.empty()) break;
        if (e.kind == MenuEntry::Kind::Separator) {
          if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
          }
        } else if (e.kind == MenuEntry::Kind::Submenu) {
          GMenu* sub = g_menu_new();
          fill(sub, e.children);
          g_menu_append_submenu(section, e.label.c_str(), G_MENU_MODEL(sub));
          g_object_unref(sub);
        } else {
          GMenuItem* item = g_menu_item_new(e.label.c_str(), nullptr);
          g_menu_item_set_action_and_target_value(item, "app.menu", g_variant_new_string(e.id.c_str()));
          if (!e.accelerator.empty()) {
            auto accel = gtk_accelerator(e.accelerator);
            if (!accel) {
              error = accel.error();
              g_object_unref(item);
              break;
            }
            // Editing keys stay with the page (its own Ctrl+A, copy in a field): GTK would take
            // an application accelerator before the page sees the key, and an "accel"
            // attribute on the item registers one too, so these items show no shortcut.
            if (e.standard && editing_commands().contains(e.id)) {
              g_menu_append_item(section, item);
              g_object_unref(item);
              continue;
            }
            GVariant* target = g_variant_new_string(e.id.c_str());
            g_variant_ref_sink(target);
            char* detailed = g_action_print_detailed_name("app.menu", target);
            g_variant_unref(target);
            accels_.emplace_back(detailed, *accel);
            g_free(detailed);
          }
          g_menu_append_item(section, item);
          g_object_unref(item);
        }
      }
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
    };
    for (const auto& top : bar.items) {
      if (!top.is_submenu()) continue;
      GMenu* sub = g_menu_new();
      fill(sub, top.children);
      g_menu_append_submenu(root, top.label.c_str(), G_MENU_MODEL(sub));
      g_object_unref(sub);
    }
    if (!error.empty()) {
      g_object_unref(root);
      return std::unexpected(error);
    }
    return root;
  }

  // ---- the window and its view ----

  std::string page_origin() const {
    if (options_.dev_url.empty()) return std::string(kAppOrigin);
    GUri* uri = g_uri_parse(options_.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::string(kAppOrigin);
    std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + (g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
    return origin;
  }

  WebKitWebContext* create_context() {
    // The application data folder (outside the cache folder the user can clear).
    auto data = app_data_dir();
    const fs::path base = (data ? *data : fs::path(g_get_user_data_dir()) / config_.identifier) / "webview";
    const std::string data_dir = (base / "data").string();
    const std::string cache_dir = (base / "cache").string();
    // Local storage lives in the data folder, never in the cache folder the user can clear.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_web_context_register_uri_scheme(
        context, "glyphbarn", +[](WebKitURISchemeRequest* request, gpointer) { serve_app_file(request); }, nullptr,
        nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "glyphbarn");
    // Module scripts and style sheets with "crossorigin" load through CORS checks.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "glyphbarn");
    for (auto& [scheme, handler] : schemes_) {
      auto* slot = new SchemeSlot{this, handler};
      webkit_web_context_register_uri_scheme(
          context, scheme.c_str(),
          +[](WebKitURISchemeRequest* request, gpointer data) {
            auto* slot = static_cast<SchemeSlot*>(data);
            slot->shell->serve_scheme(*slot, request);
          },
          slot, [](gpointer p) { delete static_cast<SchemeSlot*>(p); });
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<GtkShell*>(self)->on_automation_started(session);
                       }),
                       this);
    }
    return context;
  }

  void on_automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (!shell->window_) shell->on_activate();
                       return shell->view_;
                     }),
                     this);
  }

  static void serve_app_file(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = app_asset_path(path ? path : "/");
    GBytes* bytes = asset ? web_asset(*asset) : nullptr;
    if (!bytes) {
      logger()->debug("no embedded file for {}", path ? path : "");
      GtkSchemeResponder::finish_now(request, SchemeResponse::not_found());
      return;
    }
    SchemeResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", media_type(*asset)}, {"Cache-Control", "no-cache"}};
    GtkSchemeResponder::finish_now(request, r, bytes);
  }

  void serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request) {
    SchemeRequest r;
    r.scheme = webkit_uri_scheme_request_get_scheme(request);
    r.uri = webkit_uri_scheme_request_get_uri(request);
    if (GUri* uri = g_uri_parse(r.uri.c_str(),
                                static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr)) {
      r.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
      r.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
      g_uri_unref(uri);
    } else {
      const char* path = webkit_uri_scheme_request_get_path(request);
      r.path = path ? path : "";
    }
    auto responder = std::make_shared<GtkSchemeResponder>(handle_, request);
    if (!slot.handler) return;  // the responder answers 404 when dropped
    run_guarded("URI scheme handler", [&] { slot.handler(handle_, r, responder); });
  }

  void create_window() {
    context_ = create_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Calls come without a reply object: each carries the page's tag and its answer travels
    // back later like an event (deliver_reply), so nothing of WebKit's script engine is held
    // while a command runs.
    webkit_user_content_manager_register_script_message_handler(content, "glyphbarn");
    g_signal_connect(content, "script-message-received::glyphbarn",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                       static_cast<GtkShell*>(self)->on_page_message(message);
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (log::get("glyphbarn_lib::shell")->should_log(spdlog::level::debug))
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       logger()->info("refused a new window");
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       static_cast<GtkShell*>(self)->on_load_changed(event);
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       static_cast<GtkShell*>(self)->on_page_process_ended(reason);
                     }),
                     this);
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->last_press_ = *e;
                       shell->has_press_ = true;
                       return FALSE;
                     }),
                     this);
    connect_drops();

    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.window.width, config_.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), config_.window.resizable ? TRUE : FALSE);
    GdkGeometry hints{};
    hints.min_width = config_.window.min_width;
    hints.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->window_ = nullptr;
                       shell->view_ = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    const std::string url = options_.dev_url.empty() ? std::string(kAppOrigin) + "/" : options_.dev_url;
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    logger()->info("window \"{}\" created", config_.window.label);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !has_origin(uri, shell->page_origin())) {
        logger()->info("refused navigation to {}", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  void on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document: replies still owed to the one before it have nobody to go to.
      ++page_;
      // The reload notice goes to this document once it has spoken (tell_reload_notice).
      notice_due_ = reload_notice_.has_value();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      logger()->info("page loaded: {}", webkit_web_view_get_uri(view_));
    }
  }

  // The page's web process ended (a crash, the memory limit, a GPU helper that took it down):
  // the page is reloaded at once, at most PageRecovery's number of times a minute; past that a
  // dialog gives the reason and the program quits as usual. The library is never touched.
  void on_page_process_ended(WebKitWebProcessTerminationReason reason) {
    const std::string why = page_end_reason(reason);
    logger()->error("{} (reason {})", why, static_cast<int>(reason));
    ++page_;  // replies owed to the ended page are dropped
    if (!view_ || page_failed_) return;
    if (!recovery_) {
      clock_ = handle_.try_state<Clock>();
      if (!clock_) clock_ = std::make_shared<SystemClock>();
      if (options_.frozen_clock) clock_ = std::make_shared<FrozenClock>(clock_->now_unix_seconds());
      recovery_.emplace(*clock_);
    }
    notice_due_ = false;
    if (recovery_->page_ended()) {
      reload_notice_ = why;
      logger()->info("reloading the page");
      handle_.post_main([this] {
        if (view_) webkit_web_view_reload(view_);
      });
      return;
    }
    page_failed_ = true;
    reload_notice_.reset();
    MessageDialogOptions options;
    options.kind = "error";
    options.title = config_.product_name;
    options.message = "The window stopped working: " + why + " " + std::to_string(PageRecovery::kMaxReloads + 1) +
                      " times within a minute. Your library is unchanged. Start " + config_.product_name +
                      " again to go on.";
    options.ok_label = "Quit";
    dialogs_->message(options, [this](bool) {
      if (app_) g_application_quit(G_APPLICATION(app_));
    });
  }

  bool page_is_trusted() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && has_origin(uri, page_origin());
  }

  // ---- the call channel ----

  void on_page_message(WebKitJavascriptResult* message) {
    // Only the message's JSON text is kept: the script value and its context belong to WebKit,
    // which may free the context once this handler has returned.
    std::string text;
    if (char* json_text = jsc_value_to_json(webkit_javascript_result_get_js_value(message), 0)) {
      text = json_text;
      g_free(json_text);
    }
    if (!page_is_trusted()) {
      logger()->warn("refused a message from outside the application");
      return;
    }
    tell_reload_notice();
    auto call = parse_page_call(text);
    if (!call) {
      if (call.error().id.empty())
        logger()->warn("dropped a page message that cannot be answered: {}", call.error().text);
      else
        deliver_reply(call.error().id, page_, err_envelope(call.error().text));
      return;
    }
    auto reply = std::make_shared<PageReply>(handle_, [this, id = call->id, page = page_](const std::string& envelope) {
      deliver_reply(id, page, envelope);
    });
    logger()->debug("page command {}", call->cmd);
    if (auto shell_command = split_shell_command(call->cmd)) {
      handle_shell_command(call->cmd, *shell_command, call->args, reply);
      return;
    }
    if (call->cmd.starts_with(kShellCommandPrefix)) {
      reply->send_now(err_envelope("Command " + call->cmd + " not found"));
      return;
    }
    auto* app = &handle_;
    ReplyFn reply_fn = [reply, app](CommandResult result) {
      std::string envelope = result ? ok_envelope(*result) : err_envelope(result.error());
      if (app->on_main_thread())
        reply->send_now(envelope);
      else
        app->post_main([reply, envelope = std::move(envelope)] { reply->send_now(envelope); });
    };
    bool found = false;
    run_guarded("command dispatch", [&] { found = invoke_ && invoke_(handle_, call->cmd, call->args, reply_fn); });
    if (!found) reply->send_now(err_envelope("Command " + call->cmd + " not found"));
  }

  void handle_shell_command(const std::string& name, const ShellCommand& command, const json::Json& args,
                            const std::shared_ptr<PageReply>& reply) {
    if (command.plugin == "test" && test_features_enabled()) {
      handle_test_command(name, command, args, reply);
      return;
    }
    if (!is_granted(config_.granted_commands, command)) {
      reply->send_now(err_envelope("Command " + name + " not allowed"));
      return;
    }
    if (command.plugin == "dialog" && command.command == "open") {
      auto options = read_open_options(args);
      if (!options) return reply->send_now(err_envelope(options.error()));
      auto opts = *options;
      dialogs_->open(opts, [reply, opts](std::vector<std::string> paths) {
        reply->send_now(ok_envelope(json::dump(open_dialog_answer(opts, paths))));
      });
      return;
    }
    if (command.plugin == "dialog" &&
        (command.command == "message" || command.command == "ask" || command.command == "confirm")) {
      auto options = read_message_options(args);
      if (!options) return reply->send_now(err_envelope(options.error()));
      dialogs_->message(*options, [reply](bool ok) { reply->send_now(ok_envelope(ok ? "true" : "false")); });
      return;
    }
    if (command.plugin == "window" && (command.command == "start_dragging" || command.command == "start-dragging")) {
      start_dragging();
      reply->send_now(ok_envelope("null"));
      return;
    }
    reply->send_now(err_envelope("Command " + name + " not found"));
  }

  // Test builds only. "plugin:test|emit_burst" {name, threads, count}: `threads` threads each
  // emit `count` events {thread, seq} at once; answers null when all are emitted.
  // "plugin:test|end_page_process": answers null, then ends the page's web process as a crash
  // would (the answer may be lost with the page).
  void handle_test_command(const std::string& name, const ShellCommand& command, const json::Json& args,
                           const std::shared_ptr<PageReply>& reply) {
    if (command.command == "end_page_process") {
      reply->send_now(ok_envelope("null"));
      handle_.post_main([this] {
        if (view_) webkit_web_view_terminate_web_process(view_);
      });
      return;
    }
    if (command.command != "emit_burst") {
      reply->send_now(err_envelope("Command " + name + " not found"));
      return;
    }
    const std::string event = args.value("name", std::string("test://burst"));
    const int threads = std::clamp(args.value("threads", 8), 1, 64);
    const int count = std::clamp(args.value("count", 100), 0, 100000);
    auto* app = &handle_;
    std::thread([app, event, threads, count, reply] {
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t)
        workers.emplace_back([app, event, t, count] {
          for (int i = 0; i < count; ++i) app->emit(EventName::unlisted(event), json::Json{{"thread", t}, {"seq", i}});
        });
      for (auto& w : workers) w.join();
      app->post_main([reply] { reply->send_now(ok_envelope("null")); });
    }).detach();
  }

  void start_dragging() {
    if (!window_ || !has_press_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root),
                               last_press_.time);
  }

  // ---- events ----

  // A page reloaded after its process ended hears why with its first message, not at the end
  // of its load: a page message proves the page's event receiver is in place, which the load
  // event does not on a busy machine (the event was then dropped unheard).
  void tell_reload_notice() {
    if (!notice_due_ || !reload_notice_) return;
    notice_due_ = false;
    handle_.emit(kReloadedAfterErrorEvent, json::Json{{"reason", *reload_notice_}});
    reload_notice_.reset();
  }

  void send_event(const std::string& name, const std::string& payload) {
    if (!view_) return;  // no page: the event is lost, as the page would drop it anyway
    call_page(kEventBody, {{"name", name}, {"payload", payload}}, "event");
  }

  // Main thread. The answer to the call `id` of the page `page`; dropped when that page has
  // gone (reloaded, or its process ended) or the window is closed.
  void deliver_reply(const std::string& id, std::uint64_t page, const std::string& envelope) {
    if (!view_ || page != page_) {
      logger()->debug("dropped the reply to call {} of a page that has gone", id);
      return;
    }
    call_page(kReplyBody, {{"id", id}, {"envelope", envelope}}, "reply");
  }

  // Calls a function body in the page with the texts as its named arguments (never spliced
  // into the script text). WebKit builds the script values itself, in the page's current
  // context.
  void call_page(const char* body, std::initializer_list<std::pair<const char*, const std::string&>> args,
                 const char* what) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, text] : args) g_variant_builder_add(&builder, "{sv}", name, page_text(text));
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer what) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) g_object_unref(v);
          if (error) {
            logger()->debug("{} not delivered: {}", static_cast<const char*>(what), error->message);
            g_error_free(error);
          }
        },
        const_cast<char*>(what));
  }

  // ---- file drops from outside ----

  void connect_drops() {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }

  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  // A drag of files from another application (drags inside the page have a source widget).
  static bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
  }

  static json::Json position(int x, int y) { return {{"x", x}, {"y", y}}; }

  void cancel_pending_leave() {
    if (leave_source_) {
      g_source_remove(leave_source_);
      leave_source_ = 0;
    }
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    self->cancel_pending_leave();
    self->drag_x_ = x;
    self->drag_y_ = y;
    if (!self->drag_active_) {
      self->drag_active_ = true;
      self->drag_dropped_ = false;
      self->drag_paths_.reset();
      self->awaiting_data_ = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (self->drag_paths_) {
      self->handle_.emit("shell://drag-over", json::Json{{"position", position(x, y)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->drag_active_ || gtk_drag_get_source_widget(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK reports a leave right before a drop: wait for the drop before telling the page.
    self->cancel_pending_leave();
    self->leave_source_ = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          self->leave_source_ = 0;
          if (self->drag_active_ && !self->drag_dropped_) {
            self->end_drag();
            self->handle_.emit("shell://drag-leave", nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    self->cancel_pending_leave();
    self->drag_active_ = true;
    self->drag_dropped_ = true;
    self->drag_x_ = x;
    self->drag_y_ = y;
    self->awaiting_data_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->awaiting_data_ || gtk_drag_get_source_widget(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    self->awaiting_data_ = false;
    std::vector<std::string> paths;
    const guchar* raw = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (raw && length > 0)
      paths =
          paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
    const auto pos = position(self->drag_x_, self->drag_y_);
    if (self->drag_dropped_) {
      gtk_drag_finish(context, TRUE, FALSE, time);
      self->end_drag();
      self->handle_.emit("shell://drag-drop", json::Json{{"paths", paths}, {"position", pos}});
    } else if (self->drag_active_) {
      self->drag_paths_ = paths;
      self->handle_.emit("shell://drag-enter", json::Json{{"paths", paths}, {"position", pos}});
    }
  }

  void end_drag() {
    drag_active_ = false;
    drag_dropped_ = false;
    awaiting_data_ = false;
    drag_paths_.reset();
  }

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
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool start_failed_ = false;

  // The document the view shows: counted up at each new document and when the page's process
  // ends, so a reply goes only to the page that made the call.
  std::uint64_t page_ = 0;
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

// ---- builder ----

ShellBuilder::ShellBuilder() = default;
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::plugin(std::string name, std::function<std::expected<void, std::string>(AppHandle&)> init) {
  plugins_.emplace_back(std::move(name), std::move(init));
  return *this;
}
ShellBuilder& ShellBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
ShellBuilder& ShellBuilder::menu(MenuBuilder builder) {
  menu_ = std::move(builder);
  return *this;
}
ShellBuilder& ShellBuilder::on_menu_event(MenuEventHandler handler) {
  menu_event_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<Shell>, std::string> ShellBuilder::build(const AppConfig& config, ShellOptions options) {
  auto shell = std::make_shared<GtkShell>(config, std::move(options), *this);
  if (auto r = shell->init(*this); !r) return std::unexpected(r.error());
  shell->handle().manage<WindowShell>(shell);
  // The shell lives until the process ends; the handle keeps it through the registry.
  struct Owner : Shell {
    std::shared_ptr<GtkShell> shell;
    AppHandle& handle() override { return shell->handle(); }
    [[noreturn]] void run(RunEventHandler handler) override {
      shell->run(std::move(handler));
      std::abort();
    }
  };
  auto owner = std::make_unique<Owner>();
  owner->shell = shell;
  return owner;
}

}  // namespace glyphbarn_lib::platform
