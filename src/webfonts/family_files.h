#pragma once
// The font files of one Fontshare or Font Squirrel family, for installation. Both block on the
// network: run them on the network pool. An empty list is the caller's to word.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::webfonts {

// Every static style of the family with this slug, named "<name without spaces>-<key>.ttf",
// downloaded one after another. Errors: the catalogue's text, "unknown Fontshare family", the
// first failed download's text.
std::expected<std::vector<DownloadedFile>, std::string> fontshare_family_files(const std::filesystem::path& cache_dir,
                                                                               std::string_view id,
                                                                               const platform::Clock& clock);

// The font files of the family's archive (cached or downloaded), sorted by name; a damaged
// archive gives none. Errors: those of fetch_fontsquirrel_zip.
std::expected<std::vector<DownloadedFile>, std::string> fontsquirrel_family_files(
    const std::filesystem::path& cache_dir, std::string_view id);

}  // namespace glyphbarn_lib::webfonts
