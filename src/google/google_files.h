#pragma once
// The font files of one Google Fonts family for installation: its catalogue entry, the style
// sheet of all its styles, then every file the sheet names, over one client (kept alive).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::google {

// Blocks on the network: run it on the network pool. Errors: the catalogue's text,
// "unknown Google family", "Couldn't reach Google Fonts: {}" (the style sheet unreachable or
// answered 400–599), the client's text (a body that fails to arrive, a file that fails),
// "{file} is unexpectedly large", "Google Fonts returned no files for {family}".
std::expected<std::vector<webfonts::DownloadedFile>, std::string> google_family_files(
    const std::filesystem::path& cache_dir, std::string_view id, const platform::Clock& clock);

}  // namespace glyphbarn_lib::google
