/*
 * Builds the JSON documents the agent tools answer with. The Json builders give objects whose keys
 * print in ascending order, while the OJson builders for document reports and similar families
 * keep the order members are inserted in. document_reports_text and similar_families_text print
 * their result directly with two-space indent; the other builders return a document that pretty
 * prints the same way.
 */
#include "mcp/tool_texts.h"

#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::mcp {

using util::json::Json;
using util::json::OJson;

std::string pretty(const Json& value) { return util::json::dump(value, 2); }

Json family_search_json(const std::vector<library::FamilySummary>& families, std::size_t limit) {
  Json out = Json::array();
  // Stops at the shorter of the list and limit; limit 0 gives an empty array.
  for (std::size_t i = 0; i < families.size() && i < limit; ++i) {
    const auto& f = families[i];
    out.push_back(Json{{"activeStyles", f.active},
                       {"category", f.classification},
                       {"family", f.name},
                       {"foundry", f.foundry},
                       {"styles", f.styles},
                       {"variable", f.variable}});
  }
  return out;
}

Json catalog_search_json(const std::vector<webfonts::CatalogEntry>& entries, std::string_view lowered_query,
                         const Json& args, std::size_t limit) {
  // Points into args, which outlives the loop; a category that is not a string is ignored, as if
  // absent.
  const std::string* category = nullptr;
  if (args.is_object()) {
    auto it = args.find("category");
    if (it != args.end() && it->is_string()) category = it->get_ptr<const std::string*>();
  }
  Json out = Json::array();
  for (const auto& e : entries) {
    // Checked before each entry, so at most limit items are kept and the rest of the catalogue is
    // not lowered at all.
    if (out.size() >= limit) break;
    // Only the entry's texts are lowered here, so the caller lowers the query; "sans" then matches
    // a family "Open Sans", and so does a designer name containing it.
    bool matches = lowered_query.empty() || util::unicode::lower_full(e.family).contains(lowered_query) ||
                   util::unicode::lower_full(e.designers).contains(lowered_query);
    // The category must match exactly, without lowering.
    if (!matches || (category && *category != e.category)) continue;
    out.push_back(Json{
        {"category", e.category}, {"family", e.family}, {"id", e.id}, {"license", e.license}, {"styles", e.styles}});
  }
  return out;
}

Json style_json(const std::vector<library::FaceInfo>& faces) {
  Json out = Json::array();
  for (const auto& f : faces)
    out.push_back(Json{{"active", f.active},
                       {"italic", f.italic},
                       {"postscriptName", f.ps_name},
                       {"style", f.style},
                       {"weight", f.weight}});
  return out;
}

Json license_json(const library::LicenseInfo& info) {
  // With no record the member is present as null rather than missing.
  Json record = nullptr;
  if (info.record) {
    const auto& r = *info.record;
    record = Json{{"app", r.app},
                  {"desktop", r.desktop},
                  {"expires", r.expires},
                  {"invoice", r.invoice},
                  {"kind", r.kind},
                  {"notes", r.notes},
                  {"purchased", r.purchased},
                  {"seats", r.seats},
                  {"url", r.url},
                  {"vendor", r.vendor},
                  {"web", r.web}};
  }
  return Json{{"embedded", info.embedded}, {"record", std::move(record)}, {"status", info.status}};
}

Json font_details_json(const std::string& family, const std::vector<library::FaceInfo>& faces,
                       const library::LicenseInfo& license) {
  // A default face stands in for an empty list, so designer, foundry and version then come from a
  // default FaceInfo.
  static const library::FaceInfo kNone;
  const auto& first = faces.empty() ? kNone : faces.front();
  // Designer, foundry and version come from the first face only; every face appears under styles.
  return Json{{"designer", first.designer},  {"family", family},
              {"foundry", first.foundry},    {"license", license_json(license)},
              {"styles", style_json(faces)}, {"version", first.version}};
}

namespace {

template <class T>
OJson optional_json(const std::optional<T>& value) {
  // An empty optional becomes null, so the key stays in the object either way.
  return value ? OJson(*value) : OJson(nullptr);
}

}  // namespace

std::string document_reports_text(const std::vector<docscan::DocumentReport>& reports) {
  OJson out = OJson::array();
  for (const auto& r : reports) {
    OJson fonts = OJson::array();
    for (const auto& f : r.fonts) {
      // OJson keeps this order in the output: name, status, family, faceId.
      OJson font = OJson::object();
      font["name"] = f.name;
      font["status"] = f.status;
      font["family"] = optional_json(f.family);
      font["faceId"] = optional_json(f.face_id);
      fonts.push_back(std::move(font));
    }
    OJson report = OJson::object();
    report["path"] = r.path;
    report["name"] = r.name;
    report["fonts"] = std::move(fonts);
    // A report without an error still carries the key, as null.
    report["error"] = optional_json(r.error);
    out.push_back(std::move(report));
  }
  return util::json::dump(out, 2);
}

std::string similar_families_text(const std::vector<similar::SimilarFamily>& families) {
  OJson out = OJson::array();
  for (const auto& f : families) {
    // f32 gives the float's shortest digits as a double (or null): the same text in either form.
    Json score = util::json::f32(f.score);
    OJson item = OJson::object();
    item["name"] = f.name;
    item["defaultId"] = f.default_id;
    item["classification"] = f.classification;
    item["system"] = f.system;
    // A null from f32 stays null; otherwise the double from f32 is stored, so the printed digits
    // match those of the float.
    item["score"] = score.is_null() ? OJson(nullptr) : OJson(score.get<double>());
    item["reason"] = f.reason;
    out.push_back(std::move(item));
  }
  return util::json::dump(out, 2);
}

}  // namespace glyphbarn_lib::mcp
