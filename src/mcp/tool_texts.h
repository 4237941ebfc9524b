#pragma once
// The JSON documents the agent tools answer with, pretty-printed with two spaces and no final
// line break. Built objects (search items, font details) have ascending keys; records
// (document reports, similar families) keep their declared member order.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "docscan/document_check.h"
#include "library/faces.h"
#include "library/family_list.h"
#include "library/license.h"
#include "similar/similar.h"
#include "util/json.h"
#include "webfonts/catalog_entry.h"

namespace glyphbarn_lib::mcp {

// The library search items of the first `limit` families.
util::json::Json family_search_json(const std::vector<library::FamilySummary>& families, std::size_t limit);
// One pass over a catalogue: keeps an entry whose lower-cased family or designers contain
// `lowered_query` (an empty query keeps all) and whose category equals the `category` text of
// `args` when it has one; stops after `limit` kept entries.
util::json::Json catalog_search_json(const std::vector<webfonts::CatalogEntry>& entries, std::string_view lowered_query,
                                     const util::json::Json& args, std::size_t limit);
util::json::Json style_json(const std::vector<library::FaceInfo>& faces);
util::json::Json license_json(const library::LicenseInfo& info);
// The font-details document: the family as asked, the faces found (at least one) and the licence.
util::json::Json font_details_json(const std::string& family, const std::vector<library::FaceInfo>& faces,
                                   const library::LicenseInfo& license);
std::string document_reports_text(const std::vector<docscan::DocumentReport>& reports);
std::string similar_families_text(const std::vector<similar::SimilarFamily>& families);

// The printed form of a built document.
std::string pretty(const util::json::Json& value);

}  // namespace glyphbarn_lib::mcp
