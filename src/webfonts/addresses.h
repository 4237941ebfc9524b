#pragma once
// The web addresses of the three catalogues. Test builds route these very hosts to a local
// server (platform/http.h), so they are never replaced for tests.
#include <string_view>

namespace glyphbarn_lib::webfonts {

inline constexpr std::string_view kGoogleCatalogUrl = "https://fonts.google.com/metadata/fonts";
inline constexpr std::string_view kFontshareCatalogUrl = "https://api.fontshare.com/v2/fonts?limit=500";
inline constexpr std::string_view kFontsquirrelCatalogUrl = "https://www.fontsquirrel.com/api/fontlist/all";
// + the family's id
inline constexpr std::string_view kFontsquirrelArchiveUrl = "https://www.fontsquirrel.com/fonts/download/";
// A Fontshare style's `file` must begin with this (scheme-relative address on the file host).
inline constexpr std::string_view kFontshareFilePrefix = "//cdn.fontshare.com/";

}  // namespace glyphbarn_lib::webfonts
