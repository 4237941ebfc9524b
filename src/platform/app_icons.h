#pragma once
// The application's icons (icons/ in the sources), embedded in the executable: the window and
// the About box take them from here, and the login entry names a copy kept in the data folder,
// since a desktop entry can only name an icon by file or by theme (and nothing of ours goes
// into the user's icon theme).
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace glyphbarn_lib::platform {

struct AppIcon {
  int size;          // pixels, square
  const char* file;  // name under icons/
};

// Smallest first: 32, 128 and 256 pixels.
std::span<const AppIcon> app_icons();

// The PNG bytes of the embedded icon `file` ("32x32.png"); empty when there is none.
std::string app_icon_png(const std::string& file);

// The largest icon as a file in `data_dir` ("icons/glyphbarn.png"), written (through a
// temporary file and a rename) only when missing or different: its absolute path.
std::expected<std::filesystem::path, std::string> kept_icon_file(const std::filesystem::path& data_dir);

}  // namespace glyphbarn_lib::platform
