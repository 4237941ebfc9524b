// Window "main" and its view: the web context (data folders, schemes, automation in test
// builds), the view's settings and signals, and the navigation policy that keeps the view on
// the application's origin.
#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "platform/shell/gtk_shell.h"

namespace glyphbarn_lib::platform {

namespace fs = std::filesystem;

std::string GtkShell::page_origin() const {
  if (options_.dev_url.empty()) return std::string(kAppOrigin);
  GUri* uri = g_uri_parse(options_.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::string(kAppOrigin);
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + (g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

WebKitWebContext* GtkShell::create_context() {
  // The application data folder (outside the cache folder the user can clear).
  auto data = app_data_dir();
  // Without an application data folder, the fallback is the user data dir joined with the config
  // identifier; both data and cache folders sit under its "webview" subfolder.
  const fs::path base = (data ? *data : fs::path(g_get_user_data_dir()) / config_.identifier) / "webview";
  const std::string data_dir = (base / "data").string();
  const std::string cache_dir = (base / "cache").string();
  // Local storage lives in the data folder, never in the cache folder the user can clear.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the data manager, so the local one is released.
  g_object_unref(manager);
  // The document-viewer model turns off WebKit's memory cache, which fits a view showing only the
  // application's own page.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The built-in scheme passes every request to serve_app_file; it takes no user data, so there is
  // nothing to free.
  webkit_web_context_register_uri_scheme(
      context, "glyphbarn", +[](WebKitURISchemeRequest* request, gpointer) { serve_app_file(request); }, nullptr,
      nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, "glyphbarn");
  // Module scripts and style sheets with "crossorigin" load through CORS checks.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "glyphbarn");
  // Each program scheme gets a heap SchemeSlot carrying this shell and its handler. This lets the
  // captureless lambda reach them through the data pointer, and WebKit frees the slot through the
  // delete lambda.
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

  // The same option also turns on developer extras and marks the view as controlled by automation
  // in create_window.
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

// Gives the automation session the product name. Its create-web-view handler returns the single
// existing view, first rebuilding the window through on_activate if the destroy handler has
// cleared window_ and view_.
void GtkShell::on_automation_started(WebKitAutomationSession* session) {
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

// The order matters: the context must exist before the view is built with it. The view must exist
// before its signals, connect_drops and gtk_container_add. The first load starts only after
// decide-policy is connected, so it too passes the origin check.
void GtkShell::create_window() {
  context_ = create_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Calls come without a reply object: each carries the page's tag and its answer travels
  // back later like an event (deliver_reply), so nothing of WebKit's script engine is held
  // while a command runs.
  webkit_user_content_manager_register_script_message_handler(content, "glyphbarn");
  // The handler is registered on the content manager before the view is built with it. Every page
  // message under that name goes to on_page_message.
  g_signal_connect(content, "script-message-received::glyphbarn",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                     static_cast<GtkShell*>(self)->on_page_message(message);
                   }),
                   this);

  WebKitSettings* settings = webkit_settings_new();
  // Script-opened windows are blocked here; the "create" handler and the new-window branch of
  // on_decide_policy refuse any that still ask.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The composited option forces hardware acceleration fully on or fully off, with no on-demand
  // middle setting.
  webkit_settings_set_hardware_acceleration_policy(settings, options_.composited
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The logger level is read once, when the window is built; changing it later does not turn page
  // console output on or off.
  if (log::get("glyphbarn_lib::shell")->should_log(spdlog::level::debug))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  // The view holds the content manager and settings from here on, so the local references are
  // dropped.
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No user data is passed: on_engine_menu only edits the menu and never needs the shell.
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_engine_menu), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     shell_logger()->info("refused a new window");
                     return nullptr;
                   }),
                   nullptr);
  // A page's close request destroys the window; the window's destroy handler then clears window_
  // and view_.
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
  // Keeps a copy of the latest mouse press on the view, with has_press_ marking it valid.
  // Returning FALSE lets the view still handle the click.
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
  // After destroy both pointers are null; page_is_trusted and the automation create-web-view
  // handler rely on that.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The first URL and page_origin come from the same dev URL setting, so the first load always
  // passes on_decide_policy; without a dev URL it loads kAppOrigin followed by "/".
  const std::string url = options_.dev_url.empty() ? std::string(kAppOrigin) + "/" : options_.dev_url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  shell_logger()->info("window \"{}\" created", config_.window.label);
}

// The engine's own menu offers only text editing: its navigation items (Reload, Back, ...)
// would drop the page's state, and a menu window of its own takes the keyboard from the page.
// With nothing left, no menu shows.
gboolean GtkShell::on_engine_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Items are gathered first and removed afterwards, so the list returned by get_items is not
  // changed while it is being walked.
  GList* items = webkit_context_menu_get_items(menu);
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  // TRUE tells WebKit the menu is handled, so an emptied menu never opens.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// New-window requests are always refused. Navigations, the first load included, must match
// page_origin by has_origin, or they are ignored and logged. Response and other decisions return
// FALSE, so WebKit's default applies.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
    // A request with no URI is refused like a foreign one and logged as "(none)".
    if (!uri || !has_origin(uri, shell->page_origin())) {
      shell_logger()->info("refused navigation to {}", uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Only commit and finish are handled; the other load events change nothing here.
void GtkShell::on_load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: replies still owed to the one before it have nobody to go to.
    ++page_;
    // The reload notice goes to this document once it has spoken (tell_reload_notice).
    notice_due_ = reload_notice_.has_value();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    shell_logger()->info("page loaded: {}", webkit_web_view_get_uri(view_));
  }
}
// Gives false once the window is destroyed, since view_ is then null, and also whenever the
// current URI lacks the page origin.
bool GtkShell::page_is_trusted() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && has_origin(uri, page_origin());
}

}  // namespace glyphbarn_lib::platform
