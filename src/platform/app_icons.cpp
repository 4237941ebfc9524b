/*
 * Serves the icons compiled into the executable as a GResource: app_icons lists the three sizes,
 * app_icon_png copies one icon's bytes out by file name, and kept_icon_file writes the largest to
 * the data folder only when the copy there is missing or differs.
 */
#include "platform/app_icons.h"

#include <gio/gio.h>

#include <array>
#include <system_error>

#include "util/files.h"

extern "C" GResource* glyphbarn_icons_get_resource(void);

namespace glyphbarn_lib::platform {
namespace {

constexpr std::array<AppIcon, 3> kIcons = {{{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}}};

}  // namespace

std::span<const AppIcon> app_icons() { return kIcons; }

std::string app_icon_png(const std::string& file) {
  // A name with a NUL would be cut short by c_str and could find a different resource, so it
  // yields empty instead.
  if (file.empty() || file.find('\0') != std::string::npos) return {};
  const std::string key = "/glyphbarn/icons/" + file;
  GBytes* bytes =
      g_resource_lookup_data(glyphbarn_icons_get_resource(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // A null data pointer gives an empty string rather than building from null.
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

std::expected<std::filesystem::path, std::string> kept_icon_file(const std::filesystem::path& data_dir) {
  // back() is the 256-pixel entry, since the table runs smallest first.
  const std::string png = app_icon_png(kIcons.back().file);
  if (png.empty()) return std::unexpected(std::string("the application icon is not embedded"));
  const std::filesystem::path file = std::filesystem::absolute(data_dir) / "icons" / "glyphbarn.png";
  auto current = util::read_regular_file(file, png.size() + 1);
  // An identical file is left untouched, so nothing is rewritten on each call.
  if (current && *current == png) return file;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  if (auto written = util::atomic_write(file, png, 0644); !written) return std::unexpected(written.error());
  return file;
}

}  // namespace glyphbarn_lib::platform
