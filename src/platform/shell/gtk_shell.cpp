// The GTK 3 + WebKitGTK 4.1 shell: building it, start-up, the event loop and its end, and files
// opened with the application. Its other jobs have files of their own (gtk_shell.h lists them).
#include "platform/shell/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/instance_lock.h"
#include "platform/app_icons.h"
#include "platform/launch_arguments.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/stall_probe.h"
#include "util/app_start.h"

namespace glyphbarn_lib::platform {

std::shared_ptr<spdlog::logger> shell_logger() { return log::get("glyphbarn_lib::shell"); }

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

GtkShell::GtkShell(const AppConfig& config, ShellOptions options, ShellBuilder& builder)
    : config_(config), options_(std::move(options)), exe_path_(executable_path()) {
  schemes_ = std::move(builder.schemes_);
  menu_event_ = std::move(builder.menu_event_);
  invoke_ = std::move(builder.invoke_);
  setup_ = std::move(builder.setup_);
}

std::expected<void, std::string> GtkShell::init(ShellBuilder& builder) {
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

  // The identifier names the application to the desktop (its windows carry it). Not unique on
  // the session bus: one application serves each library, and libraries differ by their folders
  // (the library's lock), not by the bus; a later start hands its files over beside that lock.
  app_ = gtk_application_new(config_.identifier.c_str(),
                             static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  if (!app_) return std::unexpected("the application identifier is not valid");
  return {};
}

void GtkShell::quit() {
  handle_.post_main([this] {
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

void GtkShell::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  handle_.set_event_sink([this](const std::string& name, const std::string& payload) { send_event(name, payload); });

  g_signal_connect(app_, "startup",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }), this);
  g_signal_connect(app_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                   this);
  g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                     static_cast<GtkShell*>(self)->on_open(files, n);
                   }),
                   this);

  require_display();
  set_default_icons();

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    shell_logger()->warn("application registration failed: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  // This instance serves the library: its set-up, which starts the library scan, runs now, so
  // the scan goes on beside GTK's start-up and the window's rather than after them. The hook
  // uses no GTK; a failure is shown once GTK can show it (on_activate).
  if (setup_) {
    if (auto r = setup_(handle_); !r) setup_error_ = std::move(r.error());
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
  shell_logger()->info("event loop ended");
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  if (handler_) run_guarded("exit handling", [&] { handler_(handle_, exit_event); });
  shell_logger()->info("exit handling done");
  log::flush_all();
  std::fflush(nullptr);
  // Background threads keep running until the process ends; no shared state is torn down.
  _exit(status);
}

void GtkShell::set_default_icons() {
  GList* icons = nullptr;
  for (const auto& icon : app_icons()) {
    const std::string png = app_icon_png(icon.file);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    GError* error = nullptr;
    const bool read =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error);
    if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      icons = g_list_append(icons, g_object_ref(pixbuf));
      if (icon.size == 128) about_logo_ = GDK_PIXBUF(g_object_ref(pixbuf));
    } else {
      shell_logger()->warn("can't read the icon {}: {}", icon.file, error ? error->message : "no picture");
    }
    g_clear_error(&error);
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void GtkShell::on_startup() {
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

void GtkShell::on_activate() {
  if (start_failed_) return;
  if (window_) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  if (setup_error_) return fail_start(*setup_error_);
  create_window();
  util::close_start_report();
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  if (handler_) run_guarded("ready handling", [&] { handler_(handle_, ready); });
}

// A set-up that failed: the text on standard error and, for a user who started from the
// desktop, in a message dialog with the file concerned; then the program ends. Nothing is
// removed or rewritten.
void GtkShell::fail_start(const SetupError& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.text.c_str());
  util::report_start_failure("Failed to setup app: " + error.text);
  report_failure_to_later_clients("Failed to setup app: " + error.text);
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

void GtkShell::on_open(GFile** files, gint n) {
  if (start_failed_) return;
  if (!window_) on_activate();
  RunEvent opened;
  opened.kind = RunEvent::Kind::Opened;
  for (gint i = 0; i < n; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) opened.urls.emplace_back(uri);
    g_free(uri);
  }
  shell_logger()->info("files opened with the application: {}", opened.urls.size());
  for (const auto& url : opened.urls) shell_logger()->info("opened: {}", file_url_to_path(url).value_or(url));
  gtk_window_present(GTK_WINDOW(window_));
  if (handler_) run_guarded("opened files", [&] { handler_(handle_, opened); });
}

std::string GtkShell::take_hand_over(const std::vector<std::string>& paths) {
  if (setup_error_) return "Failed to setup app: " + setup_error_->text;
  if (paths.empty()) {
    on_activate();
    return {};
  }
  std::vector<GFile*> files;
  for (const auto& path : paths) files.push_back(g_file_new_for_path(path.c_str()));
  on_open(files.data(), static_cast<gint>(files.size()));
  for (auto* f : files) g_object_unref(f);
  return {};
}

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
    std::string take_hand_over(const std::vector<std::string>& paths) override { return shell->take_hand_over(paths); }
  };
  auto owner = std::make_unique<Owner>();
  owner->shell = shell;
  return owner;
}

}  // namespace glyphbarn_lib::platform
