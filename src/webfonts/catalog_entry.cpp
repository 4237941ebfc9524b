/*
 * Serializes catalogue entries into one compact JSON array, one object per entry; the order of the
 * assignments below is the key order the header promises, so a new field goes in at its
 * declaration's place.
 */
#include "webfonts/catalog_entry.h"

#include "util/json.h"

namespace glyphbarn_lib::webfonts {

std::string catalog_json(const std::vector<CatalogEntry>& entries) {
  using util::json::OJson;
  OJson out = OJson::array();
  for (const auto& e : entries) {
    OJson o = OJson::object();
    o["provider"] = e.provider;
    o["id"] = e.id;
    o["family"] = e.family;
    o["category"] = e.category;
    o["variants"] = e.variants;
    o["styles"] = e.styles;
    o["axes"] = e.axes;
    o["designers"] = e.designers;
    o["subsets"] = e.subsets;
    o["popularity"] = e.popularity;
    o["added"] = e.added;
    o["license"] = e.license;
    o["installed"] = e.installed;
    out.push_back(std::move(o));
  }
  return util::json::dump(out);
}

}  // namespace glyphbarn_lib::webfonts
