/*
 * Reads the Fontshare catalogue JSON into FsFont records with a reader that visits one member at a
 * time, then turns those records into downloadable styles and catalogue entries.
 * parse_fontshare_catalog drives read_font, and read_font calls read_style for each style.
 * load_fontshare_fonts parses inside the cache's acceptance test, so the catalogue is read only
 * once. fontshare_variants chooses and orders a family's styles, and fontshare_entry and
 * load_fontshare_catalog build the entries from them.
 */
#include "webfonts/fontshare.h"

#include <algorithm>
#include <array>

#include "util/json.h"
#include "util/json_reader.h"
#include "webfonts/addresses.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/catalog_text.h"
#include "webfonts/variant_key.h"

namespace glyphbarn_lib::webfonts {
namespace {

using util::json::Reader;
using util::json::RecordSpec;

constexpr std::array<std::string_view, 1> kListMembers = {"fonts"};
// Bit n of each mask stands for member n of its list. This list holds only "fonts", so the parse
// callback below ignores the index.
constexpr RecordSpec kFsList{"FsList", kListMembers, 0b1};

constexpr std::array<std::string_view, 10> kFontMembers = {
    "name", "slug", "axes", "views", "styles", "script", "category", "designers", "inserted_at", "license_type"};
constexpr RecordSpec kFsFont{"FsFont", kFontMembers, 0b1000011};  // name, slug, category

constexpr std::array<std::string_view, 4> kStyleMembers = {"file", "weight", "is_italic", "is_variable"};
constexpr RecordSpec kFsStyle{"FsStyle", kStyleMembers, 0b1111};

constexpr std::array<std::string_view, 1> kWeightMembers = {"weight"};
constexpr RecordSpec kFsWeight{"FsWeight", kWeightMembers, 0b1};

constexpr std::array<std::string_view, 1> kDesignerMembers = {"name"};
constexpr RecordSpec kFsDesigner{"FsDesigner", kDesignerMembers, 0b1};

constexpr std::array<std::string_view, 1> kAxisMembers = {"property"};
constexpr RecordSpec kFsAxis{"FsAxis", kAxisMembers, 0b1};

bool read_style(Reader& r, FsStyle& s) {
  return r.record(kFsStyle, [&](std::size_t m) {
    switch (m) {
      case 0:
        return r.string(s.file);
      case 1:
        // A style's weight is itself an object with one member, "weight", so it is read through
        // this nested record.
        return r.record(kFsWeight, [&](std::size_t) { return r.u32(s.weight); });
      case 2:
        return r.boolean(s.is_italic);
      default:
        return r.boolean(s.is_variable);
    }
  });
}

bool read_font(Reader& r, FsFont& f) {
  return r.record(kFsFont, [&](std::size_t m) {
    switch (m) {
      case 0:
        return r.string(f.name);
      case 1:
        return r.string(f.slug);
      case 2:
        // A null axes member leaves the list empty instead of failing the read.
        if (r.null()) return true;
        return r.list([&] {
          // Each element is appended first and then filled in place. A failed read leaves a
          // partial record behind, but the whole parse then fails.
          f.axes.emplace_back();
          return r.record(kFsAxis, [&](std::size_t) { return r.string(f.axes.back()); });
        });
      case 3:
        return r.u32(f.views);
      case 4:
        return r.list([&] {
          f.styles.emplace_back();
          return read_style(r, f.styles.back());
        });
      case 5:
        return r.string(f.script);
      case 6:
        return r.string(f.category);
      case 7:
        return r.list([&] {
          f.designers.emplace_back();
          return r.record(kFsDesigner, [&](std::size_t) { return r.string(f.designers.back()); });
        });
      case 8:
        return r.string(f.inserted_at);
      default:
        return r.string(f.license_type);
    }
  });
}

std::string license_text(const std::string& license_type) {
  if (license_type == "itf_ffl") return "ITF Free Font License (free for commercial use)";
  if (license_type == "sil_ofl") return "SIL Open Font License";
  // Any other licence code passes through unchanged, an empty one included.
  return license_type;
}

// Items are joined with ", " and nothing goes before the first one; an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::expected<std::vector<FsFont>, std::string> parse_fontshare_catalog(std::string_view text) {
  Reader r(text);
  std::vector<FsFont> fonts;
  // The text must read as the one-member record and the reader must then finish. If either step
  // fails, the caller gets the reader's error text.
  const bool ok = r.record(kFsList, [&](std::size_t) {
    return r.list([&] {
      fonts.emplace_back();
      return read_font(r, fonts.back());
    });
  }) && r.finish();
  if (!ok) return std::unexpected("couldn't read the Fontshare catalog: " + r.error());
  return fonts;
}

std::expected<std::vector<FsFont>, std::string> load_fontshare_fonts(const std::filesystem::path& cache_dir,
                                                                     bool refresh, const platform::Clock& clock) {
  // The test keeps what it read: the text returned is the one last accepted.
  std::vector<FsFont> fonts;
  auto text = fetch_cached_catalog(
      cache_dir / "fontshare.json", kFontshareCatalogUrl, refresh,
      [&](std::string_view t) {
        auto parsed = parse_fontshare_catalog(t);
        if (!parsed) return false;
        // Because the parse happens inside the test, the records are ready without a second pass
        // over the text.
        fonts = std::move(*parsed);
        return true;
      },
      clock);
  if (!text) return std::unexpected(std::move(text.error()));
  return fonts;
}

std::vector<StylePair> fontshare_variants(const std::vector<FsStyle>& styles) {
  // Variable styles are kept only when the family has no static style at all.
  const bool any_static = std::any_of(styles.begin(), styles.end(), [](const FsStyle& s) { return !s.is_variable; });
  std::vector<std::pair<VariantKey, StylePair>> pairs;
  for (const auto& s : styles) {
    if (any_static && s.is_variable) continue;
    // Styles whose file is not under the Fontshare file prefix are skipped.
    if (!s.file.starts_with(kFontshareFilePrefix)) continue;
    // Weight 700 italic gives the key "700i" and the address "https:" + file + ".ttf".
    std::string key = std::to_string(s.weight) + (s.is_italic ? "i" : "");
    pairs.push_back({VariantKey{s.is_italic, s.weight}, {std::move(key), "https:" + s.file + ".ttf"}});
  }
  // Equal keys come from equal (italic, weight) pairs. After this stable sort they sit next to
  // each other in input order, and the loop below keeps only the first. For example, two styles at
  // 700 italic and one at 400 upright give "400", "700i".
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return variant_before(a.first, b.first); });
  std::vector<StylePair> out;
  out.reserve(pairs.size());
  for (auto& p : pairs) {
    if (!out.empty() && out.back().first == p.second.first) continue;
    out.push_back(std::move(p.second));
  }
  return out;
}

CatalogEntry fontshare_entry(const FsFont& font) {
  CatalogEntry e;
  e.provider = std::string(kFontshare);
  e.id = font.slug;
  e.family = font.name;
  e.category = map_category(font.category);
  for (auto& pair : fontshare_variants(font.styles)) e.variants.push_back(std::move(pair.first));
  // The style count is the number of distinct variants, not the number of styles in the catalogue.
  e.styles = static_cast<std::uint32_t>(e.variants.size());
  e.axes = font.axes;
  e.designers = joined(font.designers);
  if (!font.script.empty()) e.subsets.push_back(font.script);
  e.popularity = font.views;
  // Only the first 10 characters of the insertion text are kept.
  e.added = first_chars(font.inserted_at, 10);
  e.license = license_text(font.license_type);
  return e;
}

std::expected<std::vector<CatalogEntry>, std::string> load_fontshare_catalog(const std::filesystem::path& cache_dir,
                                                                             bool refresh,
                                                                             const platform::Clock& clock) {
  auto fonts = load_fontshare_fonts(cache_dir, refresh, clock);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  std::vector<CatalogEntry> entries;
  entries.reserve(fonts->size());
  for (const auto& font : *fonts) {
    CatalogEntry e = fontshare_entry(font);
    // Families with no usable style are left out of the catalogue.
    if (!e.variants.empty()) entries.push_back(std::move(e));
  }
  // The sort is stable, so families with equal views keep the catalogue's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) { return a.popularity > b.popularity; });
  return entries;
}

}  // namespace glyphbarn_lib::webfonts
