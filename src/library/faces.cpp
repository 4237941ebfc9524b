#include "library/faces.h"

#include <algorithm>
#include <ranges>
#include <set>
#include <span>
#include <tuple>

#include "core/app_handle.h"
#include "db/db.h"
#include "db/query.h"
#include "library/activation.h"
#include "library/groups.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

using util::json::Json;
using util::json::OJson;

const char* const kFaceColumns =
    "id, family, style, full_name, ps_name, version, designer, foundry, license, license_url, copyright,\n"
    "        description, format, source, weight, width, italic, variable, color, glyphs, codepoints, "
    "classification, scripts, axes,\n"
    "        features, active, starred, path";

namespace {
// A stored JSON text, parsed (null when it is not valid JSON); a column that is not text fails.
OJson read_json_column(db::RowReader& r) {
  auto parsed = util::json::parse_strict_ordered(r.text(), {.reject_duplicate_keys = false});
  if (!parsed) return OJson(nullptr);
  return std::move(*parsed);
}
}  // namespace

void read_row(db::RowReader& r, FaceInfo& f) {
  f.id = r.i64();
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

namespace {

// The collection and tag links of the named families, in any letter case. The keys go into a
// temporary table, so each link table is read once inside SQLite (whose lower() folds the ASCII
// letters only, as removal_key does) instead of row by row here.
db::Result<void> delete_links(db::Connection& c, const std::set<std::string>& keys) {
  if (auto r = c.execute_batch("CREATE TEMP TABLE IF NOT EXISTS removal_key (key TEXT PRIMARY KEY) WITHOUT ROWID;"
                               "DELETE FROM temp.removal_key;");
      !r)
    return std::unexpected(r.error());
  auto add = c.prepare("INSERT OR IGNORE INTO temp.removal_key (key) VALUES (?1)");
  if (!add) return std::unexpected(add.error());
  for (const auto& key : keys)
    if (auto r = db::run(*add, key); !r) return std::unexpected(r.error());
  for (const char* table : {"collection_family", "tag_family"})
    if (auto r = c.execute(std::string("DELETE FROM ") + table +
                           " WHERE lower(family) IN (SELECT key FROM temp.removal_key)");
        !r)
      return std::unexpected(r.error());
  return c.execute_batch("DELETE FROM temp.removal_key;");
}

std::vector<std::int64_t> ids_of(std::span<const FamilyRemoval::Face> faces) {
  std::vector<std::int64_t> ids;
  ids.reserve(faces.size());
  for (const auto& face : faces) ids.push_back(face.id);
  return ids;
}

}  // namespace

std::expected<FamilyRemoval, std::string> begin_family_removal(AppHandle& app,
                                                               const std::vector<std::string>& families) {
  require_queue("removing families");
  std::set<std::string> keys;
  for (const auto& family : families) keys.insert(removal_key(family));
  FamilyRemoval removal;
  auto read = db::text_result(app.state<db::Db>()->with([&](db::Connection& c) -> db::Result<void> {
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    auto spellings = db::family_spellings(c, std::vector<std::string>(keys.begin(), keys.end()));
    if (!spellings) return std::unexpected(spellings.error());
    auto faces_of = c.prepare("SELECT id, path FROM font WHERE family = ?1 AND source != 'system'");
    if (!faces_of) return std::unexpected(faces_of.error());
    for (const auto& family : *spellings | std::views::values | std::views::join) {
      auto faces = db::query<std::pair<std::int64_t, std::string>>(*faces_of, family);
      if (!faces) return std::unexpected(faces.error());
      for (auto& [id, path] : *faces) removal.faces.push_back({id, std::move(path)});
    }
    if (auto r = delete_links(c, keys); !r) return std::unexpected(r.error());
    return tx->commit();
  }));
  if (!read) return std::unexpected(read.error());
  std::sort(removal.faces.begin(), removal.faces.end(),
            [](const auto& a, const auto& b) { return std::tie(a.path, a.id) < std::tie(b.path, b.id); });
  auto& writer = writer_of(app);
  writer.hold_for_removal(ids_of(removal.faces));
  // Staged work received before this removal does not bring the families back.
  writer.note_removed(families);
  return removal;
}

std::expected<std::vector<std::string>, std::string> remove_family_part(AppHandle& app, FamilyRemoval& removal) {
  require_queue("removing families");
  auto& writer = writer_of(app);
  const std::size_t end = std::min(removal.faces.size(), removal.next + kRemovalPartFaces);
  const std::span<const FamilyRemoval::Face> part(removal.faces.data() + removal.next, end - removal.next);
  std::vector<std::string> withdrawn;  // files of the part still flagged active
  auto deleted =
      db::text_result(app.state<db::Db>()->with([&](db::Connection& c) -> db::Result<std::vector<std::string>> {
        auto tx = db::Transaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        auto active = c.prepare("SELECT active FROM font WHERE id = ?1 AND path = ?2");
        auto del = c.prepare("DELETE FROM font WHERE id = ?1 AND path = ?2");
        auto off = c.prepare("UPDATE font SET active = 0 WHERE path = ?1 AND active = 1 AND source != 'system'");
        auto used = c.prepare("SELECT 1 FROM font WHERE path = ?1 LIMIT 1");
        for (auto* st : {&active, &del, &off, &used})
          if (!*st) return std::unexpected(st->error());
        std::vector<std::string> gone;  // files whose rows this part deleted
        for (const auto& face : part) {
          auto flag = db::query_first<std::int64_t>(*active, face.id, face.path);
          active->reset();
          if (!flag) return std::unexpected(flag.error());
          if (!*flag) continue;  // already gone: removed again, rescanned or forgotten meanwhile
          if (**flag != 0 && (withdrawn.empty() || withdrawn.back() != face.path)) withdrawn.push_back(face.path);
          if (auto r = db::run(*del, face.id, face.path); !r) return std::unexpected(r.error());
          if (gone.empty() || gone.back() != face.path) gone.push_back(face.path);
        }
        // A collection file can hold faces of families that stay: it is withdrawn with the removed
        // ones, so the faces that stay are flagged off, and it stays on disk.
        for (const auto& path : withdrawn)
          if (auto r = db::run(*off, path); !r) return std::unexpected(r.error());
        std::vector<std::string> unused;
        for (auto& path : gone) {
          auto still = db::query_first<std::int64_t>(*used, path);
          used->reset();
          if (!still) return std::unexpected(still.error());
          if (!*still) unused.push_back(std::move(path));
        }
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        return unused;
      }));
  if (!deleted) {
    writer.release_removal(ids_of(std::span(removal.faces).subspan(removal.next)));
    removal.next = removal.faces.size();
    return std::unexpected(deleted.error());
  }
  writer.release_removal(ids_of(part));
  removal.next = end;
  if (!withdrawn.empty()) unregister_font_files(*app.state<platform::FontManager>(), withdrawn);
  return std::move(*deleted);
}

}  // namespace glyphbarn_lib::library
