#pragma once
// The faces of one family, the face record shared by the page, the agent tools and the kit
// export, and the lookup of a face's file by face id.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
class Statement;
struct Error;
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

std::expected<FaceInfo, db::Error> read_face_row(const db::Statement& row);
// The column's text parsed as JSON (null when it is not valid JSON); a column that is not
// text is an error.
std::expected<util::json::OJson, db::Error> read_json_column(const db::Statement& row, int column);

util::json::OJson face_info_json(const FaceInfo& face);
util::json::OJson face_list_json(const std::vector<FaceInfo>& faces);

// The faces of a family (name compared with SQLite's lower), system faces or all others.
std::expected<std::vector<FaceInfo>, std::string> family_styles(db::Db& db, const std::string& family, bool system);

}  // namespace glyphbarn_lib::library
