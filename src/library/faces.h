#pragma once
// The font table's face record, shared by the page, the agent tools and the kit export: its
// columns, its row reader, the faces of one family and one face by id.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
class RowReader;
}  // namespace glyphbarn_lib::db

namespace glyphbarn_lib::library {

// The 28 face columns every FaceInfo query selects, in this order.
extern const char* const kFaceColumns;

struct FaceInfo {
  std::int64_t id = 0;
  std::string family, style, full_name, ps_name, version, designer, foundry, license, license_url, copyright,
      description, format, source;
  std::uint32_t weight = 0, width = 0;
  bool italic = false, variable = false, color = false;
  std::uint32_t glyphs = 0, codepoints = 0;
  std::string classification;
  util::json::OJson scripts, axes, features;  // parsed stored JSON, or null
  bool active = false, starred = false;
  std::string path;
};

// Reads the kFaceColumns of a row; the stored JSON lists that are not valid JSON read as null.
void read_row(db::RowReader& r, FaceInfo& face);

util::json::OJson face_info_json(const FaceInfo& face);
util::json::OJson face_list_json(const std::vector<FaceInfo>& faces);

// The faces of a family (name compared with SQLite's lower), system faces or all others.
std::expected<std::vector<FaceInfo>, std::string> family_styles(db::Db& db, const std::string& family, bool system);
// One face by id; no such face fails with "Query returned no rows".
std::expected<FaceInfo, std::string> face_by_id(db::Db& db, std::int64_t id);

}  // namespace glyphbarn_lib::library
