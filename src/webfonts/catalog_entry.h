#pragma once
// One family of a web catalogue, as every catalogue reader builds it and the page receives it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::webfonts {

inline constexpr std::string_view kGoogle = "google";
inline constexpr std::string_view kFontshare = "fontshare";
inline constexpr std::string_view kFontsquirrel = "fontsquirrel";

// Fields in this order, which is also the key order of the JSON form.
struct CatalogEntry {
  std::string provider;               // "google", "fontshare", "fontsquirrel"
  std::string id;                     // the family's key within its source
  std::string family;                 // shown to the user
  std::string category;               // classification
  std::vector<std::string> variants;  // style keys ("400", "700i"); Font Squirrel: one file name
  std::uint32_t styles = 0;
  std::vector<std::string> axes;  // variation axis tags
  std::string designers;          // names joined with ", "
  std::vector<std::string> subsets;
  std::uint32_t popularity = 0;
  std::string added;  // date added to the catalogue
  std::string license;
  bool installed = false;  // filled in by the catalogue command only

  bool operator==(const CatalogEntry&) const = default;
};

// The JSON array of entries, compact, keys in declaration order.
std::string catalog_json(const std::vector<CatalogEntry>& entries);

}  // namespace glyphbarn_lib::webfonts
