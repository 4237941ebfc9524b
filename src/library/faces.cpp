#include "library/faces.h"

#include "db/db.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

const char* const kFaceColumns =
    "id, family, style, full_name, ps_name, version, designer, foundry, license, license_url, copyright,\n"
    "        description, format, source, weight, width, italic, variable, color, glyphs, codepoints, "
    "classification, scripts, axes,\n"
    "        features, active, starred, path";

std::expected<OJson, db::Error> read_json_column(const db::Statement& row, int column) {
  auto text = row.get_text(column);
  if (!text) return std::unexpected(text.error());
  auto parsed = util::json::parse_strict_ordered(*text, {.reject_duplicate_keys = false});
  if (!parsed) return OJson(nullptr);
  return std::move(*parsed);
}

std::expected<FaceInfo, db::Error> read_face_row(const db::Statement& row) {
  FaceInfo f;
  auto id = row.get_i64(0);
  if (!id) return std::unexpected(id.error());
  f.id = *id;
  std::string* texts[] = {&f.family,  &f.style,       &f.full_name, &f.ps_name,     &f.version, &f.designer, &f.foundry,
                          &f.license, &f.license_url, &f.copyright, &f.description, &f.format,  &f.source};
  for (int i = 0; i < 13; ++i) {
    auto t = row.get_text(i + 1);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  std::uint32_t* u32s[] = {&f.weight, &f.width};
  for (int i = 0; i < 2; ++i) {
    auto v = row.get_u32(14 + i);
    if (!v) return std::unexpected(v.error());
    *u32s[i] = *v;
  }
  bool* bools[] = {&f.italic, &f.variable, &f.color};
  for (int i = 0; i < 3; ++i) {
    auto v = row.get_bool(16 + i);
    if (!v) return std::unexpected(v.error());
    *bools[i] = *v;
  }
  std::uint32_t* counts[] = {&f.glyphs, &f.codepoints};
  for (int i = 0; i < 2; ++i) {
    auto v = row.get_u32(19 + i);
    if (!v) return std::unexpected(v.error());
    *counts[i] = *v;
  }
  auto cls = row.get_text(21);
  if (!cls) return std::unexpected(cls.error());
  f.classification = std::move(*cls);
  OJson* jsons[] = {&f.scripts, &f.axes, &f.features};
  for (int i = 0; i < 3; ++i) {
    auto v = read_json_column(row, 22 + i);
    if (!v) return std::unexpected(v.error());
    *jsons[i] = std::move(*v);
  }
  auto active = row.get_bool(25);
  if (!active) return std::unexpected(active.error());
  f.active = *active;
  auto starred = row.get_bool(26);
  if (!starred) return std::unexpected(starred.error());
  f.starred = *starred;
  auto path = row.get_text(27);
  if (!path) return std::unexpected(path.error());
  f.path = std::move(*path);
  return f;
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

std::expected<std::vector<FaceInfo>, std::string> family_styles(db::Db& db, const std::string& family, bool system) {
  std::string sql = std::string("SELECT ") + kFaceColumns + " FROM font WHERE lower(family) = lower(?1) AND " +
                    (system ? "source = 'system'" : "source != 'system'") + " ORDER BY width, weight, italic, style";
  return db.with([&](db::Connection& c) -> std::expected<std::vector<FaceInfo>, std::string> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    if (auto b = st->bind(1, family); !b) return std::unexpected(db::sql_error_text(b.error()));
    std::vector<FaceInfo> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      auto face = read_face_row(*st);
      if (!face) return std::unexpected(db::sql_error_text(face.error()));
      out.push_back(std::move(*face));
    }
    return out;
  });
}

}  // namespace glyphbarn_lib::library

namespace glyphbarn_lib::db {

std::optional<std::pair<std::string, std::uint32_t>> Db::face_location(std::int64_t face_id) {
  return with_reader([&](Connection& c) -> std::optional<std::pair<std::string, std::uint32_t>> {
    auto st = c.prepare("SELECT path, face_index FROM font WHERE id = ?1");
    if (!st || !st->bind(1, face_id)) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    auto path = st->get_text(0);
    auto index = st->get_u32(1);
    if (!path || !index) return std::nullopt;
    return std::make_pair(std::move(*path), *index);
  });
}

}  // namespace glyphbarn_lib::db
