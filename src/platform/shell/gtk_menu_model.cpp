// The menu bar as a GMenu model, with accelerators for the program's items, and what the
// standard items do (quit, close, minimise, zoom, full screen, about, the editing commands);
// the program's own items go to its menu-event handler.
#include "platform/shell/gtk_shell.h"

namespace glyphbarn_lib::platform {

void GtkShell::on_menu(const std::string& id) {
  if (id == "quit") {
    g_application_quit(G_APPLICATION(app_));
  } else if (id == "close-window") {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  } else if (id == "minimize") {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  } else if (id == "zoom") {  // "Maximize", and again to restore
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
                          "version", config_.version.c_str(), "comments", config_.description.c_str(), "logo",
                          about_logo_, nullptr);
  } else if (editing_commands().contains(id)) {
    if (view_) webkit_web_view_execute_editing_command(view_, editing_commands().at(id));
  } else if (menu_event_) {
    run_guarded("menu event", [&] { menu_event_(handle_, id); });
  }
}

const std::map<std::string, const char*>& GtkShell::editing_commands() {
  static const std::map<std::string, const char*> m = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  return m;
}

std::expected<GMenu*, std::string> GtkShell::build_menu_model(const MenuBar& bar) {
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

}  // namespace glyphbarn_lib::platform
