/*
 * Maps font table rows to FaceInfo and FaceInfo to camelCase JSON. kFaceColumns fixes the 28
 * columns that read_row takes one after another, so the list and read_row must change together.
 * family_styles and face_by_id both select kFaceColumns and leave building FaceInfo values to
 * db::query and db::query_one.
 */
#include "library/faces.h"

#include "db/db.h"
#include "db/query.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

// Order matters: read_row reads id, then the 13 text columns, then the numbers, flags and JSON
// columns in exactly this sequence.
const char* const kFaceColumns =
    "id, family, style, full_name, ps_name, version, designer, foundry, license, license_url, copyright,\n"
    "        description, format, source, weight, width, italic, variable, color, glyphs, codepoints, "
    "classification, scripts, axes,\n"
    "        features, active, starred, path";

namespace {
// A stored JSON text, parsed (null when it is not valid JSON); a column that is not text fails.
OJson read_json_column(db::RowReader& r) {
  // Duplicate keys are allowed and key order is kept; a text that fails to parse gives null
  // instead of failing the whole row.
  auto parsed = util::json::parse_strict_ordered(r.text(), {.reject_duplicate_keys = false});
  if (!parsed) return OJson(nullptr);
  return std::move(*parsed);
}
}  // namespace

void read_row(db::RowReader& r, FaceInfo& f) {
  f.id = r.i64();
  // The 13 text columns family through source, read in that order.
  for (std::string* text : {&f.family, &f.style, &f.full_name, &f.ps_name, &f.version, &f.designer, &f.foundry,
                            &f.license, &f.license_url, &f.copyright, &f.description, &f.format, &f.source})
    *text = r.text();
  f.weight = r.u32();
  f.width = r.u32();
  f.italic = r.flag();
  f.variable = r.flag();
  f.color = r.flag();
  f.glyphs = r.u32();
  f.codepoints = r.u32();
  f.classification = r.text();
  f.scripts = read_json_column(r);
  f.axes = read_json_column(r);
  f.features = read_json_column(r);
  f.active = r.flag();
  f.starred = r.flag();
  f.path = r.text();
}

OJson face_info_json(const FaceInfo& f) {
  OJson o = OJson::object();
  o["id"] = f.id;
  o["family"] = f.family;
  o["style"] = f.style;
  o["fullName"] = f.full_name;
  o["psName"] = f.ps_name;
  o["version"] = f.version;
  o["designer"] = f.designer;
  o["foundry"] = f.foundry;
  o["license"] = f.license;
  o["licenseUrl"] = f.license_url;
  o["copyright"] = f.copyright;
  o["description"] = f.description;
  o["format"] = f.format;
  o["source"] = f.source;
  o["weight"] = f.weight;
  o["width"] = f.width;
  o["italic"] = f.italic;
  o["variable"] = f.variable;
  o["color"] = f.color;
  o["glyphs"] = f.glyphs;
  o["codepoints"] = f.codepoints;
  o["classification"] = f.classification;
  o["scripts"] = f.scripts;
  o["axes"] = f.axes;
  o["features"] = f.features;
  o["active"] = f.active;
  o["starred"] = f.starred;
  o["path"] = f.path;
  return o;
}

OJson face_list_json(const std::vector<FaceInfo>& faces) {
  OJson out = OJson::array();
  for (const auto& f : faces) out.push_back(face_info_json(f));
  return out;
}

// lower() on both sides compares families without regard to letter case; `system` picks either
// system faces or library faces, never both, ordered by width, weight, italic, then style.
std::expected<std::vector<FaceInfo>, std::string> family_styles(db::Db& db, const std::string& family, bool system) {
  std::string sql = std::string("SELECT ") + kFaceColumns + " FROM font WHERE lower(family) = lower(?1) AND " +
                    (system ? "source = 'system'" : "source != 'system'") + " ORDER BY width, weight, italic, style";
  return db::text_result(db.with([&](db::Connection& c) { return db::query<FaceInfo>(c, sql, family); }));
}

std::expected<FaceInfo, std::string> face_by_id(db::Db& db, std::int64_t id) {
  return db::text_result(db.with([&](db::Connection& c) {
    return db::query_one<FaceInfo>(c, std::string("SELECT ") + kFaceColumns + " FROM font WHERE id = ?1", id);
  }));
}

}  // namespace glyphbarn_lib::library
