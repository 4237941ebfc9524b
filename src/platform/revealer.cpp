#include "platform/revealer.h"

#include <gio/gio.h>

#include <filesystem>

#include "core/app_handle.h"
#include "platform/system_env.h"
#include "util/log.h"
#include "util/process.h"

namespace glyphbarn_lib::platform {

namespace {

// Long enough for a file manager to start on D-Bus activation, short enough that a name
// nobody owns falls back to xdg-open promptly.
constexpr int kShowItemsTimeoutMs = 3000;

GDBusConnection* session_bus() {
  // No address (no session bus at all) is answered at once, without trying to launch one.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    if (error) g_error_free(error);
    return nullptr;
  }
  g_free(address);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr && error) {
    log::get()->info("no session bus: {}", error->message);
    g_error_free(error);
  }
  return bus;
}

// The program that opens a folder when no file manager shows the file.
constexpr const char* kFolderOpener = "xdg-open";

// Opens the folder instead; when the opener cannot be started, the log names it (the file to
// show is there: the program is what is missing).
std::expected<void, std::string> open_parent_folder_logged(const std::string& path, util::Env& env) {
  auto opened = open_parent_folder(path, env);
  if (!opened) log::get()->error("can't start {} to show the folder of {}: {}", kFolderOpener, path, opened.error());
  return opened;
}

struct PendingShow {
  std::string path;
  util::Env* env;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  log::get()->info("file manager did not show {}: {}", pending->path, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  (void)open_parent_folder_logged(pending->path, *pending->env);
}

}  // namespace

std::expected<void, std::string> open_parent_folder(const std::string& absolute_path, util::Env& env) {
  std::filesystem::path p(absolute_path);
  std::string folder = p.has_parent_path() ? p.parent_path().string() : absolute_path;
  if (folder.empty()) folder = "/";
  auto started = env.spawn_detached({kFolderOpener, folder});
  if (!started) return std::unexpected(started.error().text);
  return {};
}

std::expected<void, std::string> LinuxRevealer::reveal(const std::string& absolute_path) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return open_parent_folder_logged(absolute_path, env_);

  gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_object_unref(bus);
    return open_parent_folder_logged(absolute_path, env_);
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // The reply arrives on this thread's main context (the window's loop); nothing waits here.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items_done,
                         new PendingShow{absolute_path, &env_});
  g_object_unref(bus);
  return {};
}

std::shared_ptr<Revealer> revealer_of(AppHandle& app) {
  if (auto r = app.try_state<Revealer>()) return r;
  app.manage<Revealer>(std::make_shared<LinuxRevealer>(env_of(app)));
  return app.state<Revealer>();
}

}  // namespace glyphbarn_lib::platform
