#pragma once
// The Fontshare catalogue: its font list read into records, the downloadable styles of a
// family, and the catalogue entries built from them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "webfonts/catalog_entry.h"

namespace glyphbarn_lib::webfonts {

struct FsStyle {
  std::string file;  // "//cdn.fontshare.com/…" without scheme and extension
  std::uint32_t weight = 0;
  bool is_italic = false;
  bool is_variable = false;
};

struct FsFont {
  std::string name;
  std::string slug;
  std::vector<std::string> axes;  // axis `property` values; none when absent or null
  std::uint32_t views = 0;
  std::vector<FsStyle> styles;
  std::string script;
  std::string category;
  std::vector<std::string> designers;  // designer names
  std::string inserted_at;
  std::string license_type;
};

// (variant key, download address "https:{file}.ttf")
using StylePair = std::pair<std::string, std::string>;

// The font list's `fonts`, or "couldn't read the Fontshare catalog: {}" with the reader's error.
std::expected<std::vector<FsFont>, std::string> parse_fontshare_catalog(std::string_view text);

// The records through the cache file fontshare.json in `cache_dir` (fetch_cached_catalog);
// "Couldn't load the catalog: {}" when neither the service nor the file gives a list.
std::expected<std::vector<FsFont>, std::string> load_fontshare_fonts(const std::filesystem::path& cache_dir,
                                                                     bool refresh, const platform::Clock& clock);

// The static styles (every style when there is none) on the Fontshare file host, in the
// variant order, the first of equal keys kept.
std::vector<StylePair> fontshare_variants(const std::vector<FsStyle>& styles);

CatalogEntry fontshare_entry(const FsFont& font);

// The Fontshare catalogue: entries with at least one variant, by views descending (stable).
std::expected<std::vector<CatalogEntry>, std::string> load_fontshare_catalog(const std::filesystem::path& cache_dir,
                                                                             bool refresh,
                                                                             const platform::Clock& clock);

}  // namespace glyphbarn_lib::webfonts
