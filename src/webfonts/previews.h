#pragma once
// Previews of Fontshare and Font Squirrel families: one font file of the family, served before
// it is installed. Fontshare styles are kept in the cache folder, Font Squirrel archives too
// (fetch_fontsquirrel_zip). Both block on the network: run them on the network pool.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace glyphbarn_lib::webfonts {

// Whether the bytes begin with an sfnt version or collection tag (0x00010000, "OTTO", "true",
// "ttcf"): only such bytes are cached as fonts.
bool begins_with_font_tag(std::string_view bytes);

// The style `variant` of the family with this slug (the family's first style when it has no such
// style), from "fontshare-{id}-{variant}.ttf" in the cache folder (the variant "400" when it is
// not a valid font id) or downloaded and written there whole. Errors: the catalogue's text,
// "unknown Fontshare family", "no styles", "invalid font id", the download's text.
std::expected<std::string, std::string> fontshare_preview(const std::filesystem::path& cache_dir, std::string_view id,
                                                          std::string_view variant, const platform::Clock& clock);

// The archive's font file named `variant`, else its first by name. Errors: those of
// fetch_fontsquirrel_zip, "no font files".
std::expected<std::string, std::string> fontsquirrel_preview(const std::filesystem::path& cache_dir,
                                                             std::string_view id, std::string_view variant);

}  // namespace glyphbarn_lib::webfonts
