/*
 * Reads the Font Squirrel catalogue, a JSON list of records whose members are all strings, into
 * FsqFont records and turns them into catalogue entries. It also fetches a family's ZIP archive
 * and keeps it in the cache folder. load_fontsquirrel_catalog parses inside the cache's acceptance
 * test and leaves out records with invalid ids. fetch_fontsquirrel_zip is the archive source for
 * both installation and previews.
 */
#include "webfonts/fontsquirrel.h"

#include <array>

#include "util/files.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "webfonts/addresses.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/catalog_text.h"
#include "webfonts/web_client.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::webfonts {
namespace {

using util::json::Reader;
using util::json::RecordSpec;

constexpr std::array<std::string_view, 6> kFsqFontMembers = {"family_name",    "family_urlname", "foundry_name",
                                                             "classification", "font_filename",  "family_count"};
// The mask sets bits 0 and 1, which stand for family_name and family_urlname.
constexpr RecordSpec kFsqFont{"FsqFont", kFsqFontMembers, 0b11};

}  // namespace

std::expected<std::vector<FsqFont>, std::string> parse_fontsquirrel_catalog(std::string_view text) {
  Reader r(text);
  std::vector<FsqFont> fonts;
  const bool ok = r.list([&] {
    FsqFont& f = fonts.emplace_back();
    // These pointers must follow the order of kFsqFontMembers, because the member index picks the
    // field. Every member, family_count included, is read as a JSON string.
    std::string* fields[] = {&f.family_name,    &f.family_urlname, &f.foundry_name,
                             &f.classification, &f.font_filename,  &f.family_count};
    return r.record(kFsqFont, [&](std::size_t m) { return r.string(*fields[m]); });
  }) && r.finish();
  if (!ok) return std::unexpected(r.error());
  return fonts;
}

bool check_fontsquirrel_catalog(std::string_view text) { return parse_fontsquirrel_catalog(text).has_value(); }

CatalogEntry fontsquirrel_entry(const FsqFont& font) {
  CatalogEntry e;
  e.provider = std::string(kFontsquirrel);
  e.id = font.family_urlname;
  e.family = font.family_name;
  e.category = map_category(font.classification);
  e.variants = {font.font_filename};
  // A count text "12" gives 12 styles. An empty or unreadable text, or one past 32 bits, gives 1.
  e.styles = parse_u32_text(font.family_count).value_or(1);
  e.designers = font.foundry_name;
  e.license = "Font Squirrel: free for commercial use (check the family's license)";
  return e;
}

std::expected<std::vector<CatalogEntry>, std::string> load_fontsquirrel_catalog(const std::filesystem::path& cache_dir,
                                                                                bool refresh,
                                                                                const platform::Clock& clock) {
  // The test keeps what it read: the text returned is the one last accepted.
  std::vector<FsqFont> fonts;
  auto text = fetch_cached_catalog(
      cache_dir / "fontsquirrel.json", kFontsquirrelCatalogUrl, refresh,
      [&](std::string_view t) {
        auto parsed = parse_fontsquirrel_catalog(t);
        if (!parsed) return false;
        fonts = std::move(*parsed);
        return true;
      },
      clock);
  if (!text) return std::unexpected(std::move(text.error()));
  std::vector<CatalogEntry> entries;
  entries.reserve(fonts.size());
  for (const auto& font : fonts) {
    // The id later names a cache file and an address, so records that fail the id check are
    // dropped rather than reported.
    if (!validate_font_id(font.family_urlname)) continue;
    entries.push_back(fontsquirrel_entry(font));
  }
  return entries;
}

std::expected<std::string, std::string> fetch_fontsquirrel_zip(const std::filesystem::path& cache_dir,
                                                               std::string_view id) {
  // The id is checked before it goes into the cache file name and the archive address.
  if (auto valid = validate_font_id(id); !valid) return std::unexpected(std::move(valid.error()));
  const auto path = cache_dir / ("fontsquirrel-" + std::string(id) + ".zip");
  // Any readable cache file within the body cap ends the call without using the network.
  if (auto cached = util::read_regular_file(path, kMaxBodyBytes)) return std::move(*cached);
  auto bytes = download_bytes(std::string(kFontsquirrelArchiveUrl) + std::string(id));
  if (!bytes) return bytes;
  // An error page served with status 200 must not stand in for the archive for ever.
  if (opens_as_zip(*bytes)) write_cache_file(path, *bytes);
  return bytes;
}

}  // namespace glyphbarn_lib::webfonts
