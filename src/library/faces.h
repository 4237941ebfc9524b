#pragma once
// The font table's face record, shared by the page, the agent tools and the kit export: its
// columns, its row reader, the faces of one family, one face by id, and removing families.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}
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

// Removing whole families runs in parts, each a short body of the writer's queue, so that what
// is received meanwhile waits for one part, not for the whole removal.
//
// begin_family_removal runs at the removal's place in the queue and decides what goes: the
// face rows the families have then (any letter case, read by their stored spellings; system
// faces stay), which the writer holds for the removal (for what is received later they are gone
// already), and their collection and tag links, deleted at once. It notes the removal for staged
// work received before it.
//
// Each remove_family_part then deletes up to kRemovalPartFaces of those rows in one transaction,
// only as they were read (rows an import or a scan received later brings stay), clears the
// active flag of their files that are active (the removal's deactivation, an activation
// received meanwhile included) and withdraws those files from the font manager once the rows
// are gone. It answers the part's
// files that no remaining row uses, which alone may then be deleted from disk: a part that fails
// deletes nothing and leaves no row whose file is gone.
inline constexpr std::size_t kRemovalPartFaces = 100;

struct FamilyRemoval {
  struct Face {
    std::int64_t id = 0;
    std::string path;
  };
  std::vector<Face> faces;  // by file, so that a file's faces go in as few parts as can be
  std::size_t next = 0;     // the first face no part has deleted yet
  bool done() const { return next >= faces.size(); }
};

// In the queue; a database error's text, and then nothing changed.
std::expected<FamilyRemoval, std::string> begin_family_removal(AppHandle& app,
                                                               const std::vector<std::string>& families);
// In the queue: the next part; on failure the rest of the removal is given up (its rows stay
// and the writer holds them no more).
std::expected<std::vector<std::string>, std::string> remove_family_part(AppHandle& app, FamilyRemoval& removal);

}  // namespace glyphbarn_lib::library
