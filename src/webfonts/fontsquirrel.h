#pragma once
// The Font Squirrel catalogue: its font list read into records and the catalogue entries built
// from them; and a family's archive, kept in the cache folder once downloaded.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "webfonts/catalog_entry.h"

namespace glyphbarn_lib::webfonts {

// One family; every value is a JSON text.
struct FsqFont {
  std::string family_name;
  std::string family_urlname;
  std::string foundry_name;
  std::string classification;
  std::string font_filename;
  std::string family_count;
};

// The list's records, or the JSON reader's error text (the caller words the message).
std::expected<std::vector<FsqFont>, std::string> parse_fontsquirrel_catalog(std::string_view text);
bool check_fontsquirrel_catalog(std::string_view text);

CatalogEntry fontsquirrel_entry(const FsqFont& font);

// The Font Squirrel catalogue through the cache file fontsquirrel.json in `cache_dir`, in the
// catalogue's order; records whose id is not a valid font id are left out.
std::expected<std::vector<CatalogEntry>, std::string> load_fontsquirrel_catalog(const std::filesystem::path& cache_dir,
                                                                                bool refresh,
                                                                                const platform::Clock& clock);

// A family's archive: "invalid font id" for an invalid id; the cache file
// "fontsquirrel-{id}.zip" in `cache_dir` whatever its age; else the download, kept in that file
// when it opens as a ZIP archive (other bytes are answered this once but never cached).
// Blocks on the network: run it on the network pool.
std::expected<std::string, std::string> fetch_fontsquirrel_zip(const std::filesystem::path& cache_dir,
                                                               std::string_view id);

}  // namespace glyphbarn_lib::webfonts
