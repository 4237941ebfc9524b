#include "platform/revealer.h"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/app_handle.h"
#include "platform/system_env.h"
#include "util/log.h"
#include "util/process.h"
#include "util/unicode.h"

namespace glyphbarn_lib::platform {

namespace {

// Long enough for a file manager to start on D-Bus activation, short enough that a name
// nobody owns falls back to xdg-open promptly.
constexpr int kShowItemsTimeoutMs = 3000;

// How long the folder opener may take to fail: openers hand over to the file manager and end
// within this; one that runs on is the file manager itself (it started).
constexpr std::chrono::milliseconds kOpenerWait{2000};

// The program that opens a folder when no file manager shows the file.
constexpr const char* kFolderOpener = "xdg-open";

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

// Asks the desktop's file manager to show the file; the error is why it did not.
std::expected<void, std::string> show_items(const std::string& path) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return std::unexpected(std::string("no session bus"));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_object_unref(bus);
    return std::unexpected(std::string("the path has no file URI"));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  std::string why = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(why);
}

// The last non-empty line of a program's standard error, for the reason of its failure.
std::string last_line(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find_last_of('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) return util::unicode::to_valid_utf8(std::string(line));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_parent_folder(const std::string& absolute_path, util::Env& env) {
  std::filesystem::path p(absolute_path);
  std::string folder = p.has_parent_path() ? p.parent_path().string() : absolute_path;
  if (folder.empty()) folder = "/";
  auto run = env.spawn_watched({kFolderOpener, folder}, kOpenerWait);
  const std::string head = "No file manager could open " + util::unicode::to_valid_utf8(folder) + ": ";
  if (!run) {
    // The file to show is there: the program is what is missing.
    log::get()->error("can't start {} to show the folder of {}: {}", kFolderOpener, absolute_path, run.error().text);
    return std::unexpected(head + "can't start " + kFolderOpener + " (" + run.error().text + ").");
  }
  if (!run->has_value() || (*run)->exit_code == 0) return {};
  std::string why = head + kFolderOpener + " ended with status " + std::to_string((*run)->exit_code);
  if (auto said = last_line((*run)->err); !said.empty()) why += " (" + said + ")";
  log::get()->error("{}", why);
  return std::unexpected(why + ".");
}

std::expected<void, std::string> LinuxRevealer::reveal(const std::string& absolute_path) {
  auto shown = show_items(absolute_path);
  if (shown) return {};
  log::get()->info("file manager did not show {}: {}", absolute_path, shown.error());
  return open_parent_folder(absolute_path, env_);
}

std::shared_ptr<Revealer> revealer_of(AppHandle& app) {
  if (auto r = app.try_state<Revealer>()) return r;
  app.manage<Revealer>(std::make_shared<LinuxRevealer>(env_of(app)));
  return app.state<Revealer>();
}

}  // namespace glyphbarn_lib::platform
