/*
 * Reads the Google Fonts metadata JSON into catalogue entries and loads it through a cache file.
 * parse_google_catalog drives a util::json::Reader over a top-level record holding
 * familyMetadataList and calls read_family for each family. The RecordSpec tables name the members
 * each record accepts, and read_family's switch takes them by their index in those tables. After
 * reading, each entry's id, category and variant list are normalised, and the whole list is
 * ordered by popularity. load_google_catalog tries the cache, then the network, then the cache of
 * any age.
 */
#include "google/google_catalog.h"

#include <algorithm>
#include <array>

#include "util/json.h"
#include "util/json_reader.h"
#include "webfonts/addresses.h"
#include "webfonts/catalog_cache.h"
#include "webfonts/variant_key.h"
#include "webfonts/web_client.h"

namespace glyphbarn_lib::google {
namespace {

using util::json::Reader;
using util::json::RecordSpec;
using webfonts::CatalogEntry;

constexpr std::array<std::string_view, 1> kRawMembers = {"familyMetadataList"};
constexpr RecordSpec kRaw{"Raw", kRawMembers, 0b1};

// read_family's switch depends on this order: member index m is the position here, so reordering
// names changes which field each is read into.
constexpr std::array<std::string_view, 8> kFamilyMembers = {"family",    "category", "designers", "popularity",
                                                            "dateAdded", "fonts",    "subsets",   "axes"};
constexpr RecordSpec kRawFamily{"RawFamily", kFamilyMembers, 0b100011};  // family, category, fonts

constexpr std::array<std::string_view, 1> kAxisMembers = {"tag"};
constexpr RecordSpec kRawAxis{"RawAxis", kAxisMembers, 0b1};

// Provider and license are set before reading, whatever the record holds. scratch is the caller's
// list, reused for each family's designer names.
bool read_family(Reader& r, CatalogEntry& e, std::vector<std::string>& scratch) {
  e.provider = std::string(webfonts::kGoogle);
  e.license = "Open source (OFL / Apache)";
  return r.record(kRawFamily, [&](std::size_t m) {
    switch (m) {
      case 0:
        return r.string(e.family);
      case 1:
        return r.string(e.category);
      case 2: {
        // Designers arrive as a list and are stored as one text: ["A", "B"] gives "A, B".
        if (!r.string_list(scratch)) return false;
        e.designers.clear();
        for (std::size_t i = 0; i < scratch.size(); ++i) {
          if (i) e.designers += ", ";
          e.designers += scratch[i];
        }
        return true;
      }
      case 3:
        return r.u32(e.popularity);
      case 4:
        return r.string(e.added);
      case 5:
        // Only the member names of fonts are used, each appended as a variant key; repeats are
        // removed after reading.
        return r.object_keys([&](std::string&& name) { e.variants.push_back(std::move(name)); });
      case 6: {
        if (!r.string_list(e.subsets)) return false;
        std::erase(e.subsets, "menu");
        return true;
      }
      default:
        // Each axis record contributes its tag. The element is added before the record is read so
        // that r.string writes into it.
        return r.list([&] {
          e.axes.emplace_back();
          return r.record(kRawAxis, [&](std::size_t) { return r.string(e.axes.back()); });
        });
    }
  });
}

}  // namespace

std::expected<std::vector<CatalogEntry>, std::string> parse_google_catalog(std::string_view text) {
  const auto brace = text.find('{');
  if (brace == std::string_view::npos) return std::unexpected(std::string("unexpected catalog format"));
  // The reader sees the text from the first "{", so error positions count from there.
  Reader r(text.substr(brace));
  std::vector<CatalogEntry> entries;
  std::vector<std::string> scratch;
  // Each family is read straight into a new entry at the back of entries. The whole read counts
  // only when r.finish() also succeeds after the top-level record.
  const bool ok = r.record(kRaw, [&](std::size_t) {
    return r.list([&] { return read_family(r, entries.emplace_back(), scratch); });
  }) && r.finish();
  if (!ok) return std::unexpected("couldn't read the Google Fonts catalog: " + r.error());
  for (auto& e : entries) {
    // The family name serves as the id that google_family_files matches against.
    e.id = e.family;
    if (e.category == "Handwriting") e.category = "Script";
    // Each member name once, in byte order, then into the variant order (stable).
    std::sort(e.variants.begin(), e.variants.end());
    e.variants.erase(std::unique(e.variants.begin(), e.variants.end()), e.variants.end());
    // std::unique needs the byte-order sort first. sort_variant_keys then sets the final order,
    // keeping byte order among keys it ranks equal.
    webfonts::sort_variant_keys(e.variants);
    e.styles = static_cast<std::uint32_t>(e.variants.size());
  }
  // stable_sort keeps document order among families of equal popularity.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) { return a.popularity < b.popularity; });
  return entries;
}

std::expected<std::vector<CatalogEntry>, std::string> load_google_catalog(const std::filesystem::path& cache_dir,
                                                                          bool refresh, const platform::Clock& clock) {
  const auto path = cache_dir / "google-fonts.json";
  // When cache_is_fresh accepts the file's time, a cache that reads and parses is returned without
  // a request. An unreadable or unparsable cache falls through to the service.
  if (webfonts::cache_is_fresh(webfonts::cache_modified(path), clock.now(), refresh)) {
    if (auto text = webfonts::read_cache_text(path)) {
      if (auto entries = parse_google_catalog(*text)) return entries;
    }
  }
  auto client = webfonts::catalog_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto response = client->get(webfonts::kGoogleCatalogUrl);
  if (response) {
    std::string text = webfonts::body_text(response->body);
    response->body.clear();
    auto entries = parse_google_catalog(text);
    // The text is written to the cache only when it parses. A parse error is returned as it is,
    // without trying the cache.
    if (entries) webfonts::write_cache_file(path, text);
    return entries;
  }
  // Reached only when the request failed: the cache file is tried whatever its age before the
  // request's error is reported.
  if (auto text = webfonts::read_cache_text(path)) {
    if (auto entries = parse_google_catalog(*text)) return entries;
  }
  return std::unexpected("Couldn't load Google Fonts: " + webfonts::catalog_failure_text(response.error()));
}

}  // namespace glyphbarn_lib::google
