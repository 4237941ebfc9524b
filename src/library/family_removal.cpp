#include "library/family_removal.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <ranges>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "db/query.h"
#include "library/activation.h"
#include "library/managed_files.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/system_env.h"
#include "util/log.h"

namespace glyphbarn_lib::library {

namespace {

// What removals hold, and the triggers that end a hold when anything else deletes the row: a
// row inserted later may get the same id (SQLite reuses the highest), and must not be taken for
// the one read. Made once per connection; temporary, so they end with it.
constexpr const char* kHolds =
    R"sql(CREATE TEMP TABLE IF NOT EXISTS removal_face (id INTEGER PRIMARY KEY, removal INTEGER NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS removal_link (
  tbl TEXT NOT NULL, group_id INTEGER NOT NULL, family TEXT NOT NULL, removal INTEGER NOT NULL,
  PRIMARY KEY (tbl, group_id, family)
) WITHOUT ROWID;
CREATE TEMP TABLE IF NOT EXISTS removal_key (key TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS removal_face_gone AFTER DELETE ON main.font BEGIN
  DELETE FROM removal_face WHERE id = OLD.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS removal_collection_link_gone AFTER DELETE ON main.collection_family BEGIN
  DELETE FROM removal_link WHERE tbl = 'collection_family' AND group_id = OLD.collection_id AND family = OLD.family;
END;
CREATE TEMP TRIGGER IF NOT EXISTS removal_tag_link_gone AFTER DELETE ON main.tag_family BEGIN
  DELETE FROM removal_link WHERE tbl = 'tag_family' AND group_id = OLD.tag_id AND family = OLD.family;
END;
)sql";

struct LinkTable {
  const char* table;
  const char* column;
  std::vector<FamilyRemoval::Link> FamilyRemoval::Family::*links;
};
constexpr LinkTable kLinkTables[] = {
    {"collection_family", "collection_id", &FamilyRemoval::Family::collections},
    {"tag_family", "tag_id", &FamilyRemoval::Family::tags},
};

using Result = db::Result<void>;
template <class T>
auto fail(const T& result) {
  return std::unexpected(result.error());
}

// Each removal's holds are its own: a row that one removal read, that something else deleted and
// that a later removal read under the same id is the later one's.
std::atomic<std::int64_t> last_removal{0};

// Ends the holds of `families` (a removal given up).
void release(db::Connection& c, std::int64_t removal, std::span<const FamilyRemoval::Family> families) {
  auto released = [&]() -> Result {
    auto tx = db::Transaction::begin(c);
    if (!tx) return fail(tx);
    auto face = c.prepare("DELETE FROM temp.removal_face WHERE id = ?1 AND removal = ?2");
    if (!face) return fail(face);
    auto link =
        c.prepare("DELETE FROM temp.removal_link WHERE tbl = ?1 AND group_id = ?2 AND family = ?3 AND removal = ?4");
    if (!link) return fail(link);
    for (const auto& family : families) {
      for (std::int64_t id : family.faces)
        if (auto r = db::run(*face, id, removal); !r) return fail(r);
      for (const auto& t : kLinkTables)
        for (const auto& l : family.*(t.links))
          if (auto r = db::run(*link, std::string_view(t.table), l.group, l.family, removal); !r) return fail(r);
    }
    return tx->commit();
  }();
  if (!released)
    log::get("glyphbarn_lib::library")
        ->warn("a given-up removal still holds rows: {}", db::sql_error_text(released.error()));
}

// Forgets the notes of removed files that are deleted now. Should that fail, the next start
// deletes them again (they are gone) and forgets them then.
void forget_notes(db::Db& db, const std::vector<std::string>& files) {
  if (files.empty()) return;
  auto forgotten = db.with([&](db::Connection& c) -> Result {
    auto tx = db::Transaction::begin(c);
    if (!tx) return fail(tx);
    auto forget = c.prepare("DELETE FROM removed_file WHERE path = ?1");
    if (!forget) return fail(forget);
    for (const auto& path : files)
      if (auto r = db::run(*forget, path); !r) return fail(r);
    return tx->commit();
  });
  if (!forgotten)
    log::get("glyphbarn_lib::library")->info("removed files stay noted: {}", db::sql_error_text(forgotten.error()));
}

// Whether this connection has the holds' tables (a removal began on it).
bool holds_made(db::Connection& c) {
  auto made = db::query_first<std::int64_t>(c, "SELECT 1 FROM temp.sqlite_master WHERE name = 'removal_link'");
  return made && *made;
}

}  // namespace

bool held_for_removal(db::Connection& c, std::int64_t id) {
  if (!holds_made(c)) return false;
  auto held = db::query_first<std::int64_t>(c, "SELECT 1 FROM temp.removal_face WHERE id = ?1", id);
  return held && *held;
}

db::Result<std::int64_t> release_link_hold(db::Connection& c, std::string_view table, std::int64_t group,
                                           std::string_view family) {
  require_queue("linking families");
  if (!holds_made(c)) return 0;
  return c.execute("DELETE FROM temp.removal_link WHERE tbl = ?1 AND group_id = ?2 AND family = ?3", table, group,
                   family);
}

std::expected<FamilyRemoval, std::string> begin_family_removal(AppHandle& app,
                                                               const std::vector<std::string>& families) {
  require_queue("removing families");
  std::set<std::string> keys;
  for (const auto& family : families) keys.insert(removal_key(family));
  // By key: the family, and the first of its files (families go in the order of their files).
  std::map<std::string, std::pair<std::string, FamilyRemoval::Family>> found;
  for (const auto& key : keys) found[key].second.key = key;
  const std::int64_t serial = ++last_removal;
  auto read = db::text_result(app.state<db::Db>()->with([&](db::Connection& c) -> Result {
    if (auto r = c.execute_batch(kHolds); !r) return r;
    auto tx = db::Transaction::begin(c);
    if (!tx) return fail(tx);
    // Rows an earlier removal holds are gone already.
    auto spellings = db::family_spellings(c, std::vector<std::string>(keys.begin(), keys.end()));
    if (!spellings) return fail(spellings);
    auto faces_of = c.prepare(
        "SELECT id, path FROM font WHERE family = ?1 AND source != 'system' "
        "AND id NOT IN (SELECT id FROM temp.removal_face)");
    if (!faces_of) return fail(faces_of);
    auto hold_face = c.prepare("INSERT INTO temp.removal_face (id, removal) VALUES (?1, ?2)");
    if (!hold_face) return fail(hold_face);
    for (const auto& [key, names] : *spellings) {
      auto& [first_file, family] = found[key];
      for (const auto& name : names) {
        auto faces = db::query<std::pair<std::int64_t, std::string>>(*faces_of, name);
        if (!faces) return fail(faces);
        for (auto& [id, path] : *faces) {
          if (auto r = db::run(*hold_face, id, serial); !r) return fail(r);
          family.faces.push_back(id);
          if (first_file.empty() || path < first_file) first_file = std::move(path);
        }
      }
    }
    // The links, in any letter case: each link table is read once inside SQLite (whose lower()
    // folds the ASCII letters only, as removal_key does).
    if (auto r = c.execute_batch("DELETE FROM temp.removal_key;"); !r) return r;
    auto add_key = c.prepare("INSERT OR IGNORE INTO temp.removal_key (key) VALUES (?1)");
    if (!add_key) return fail(add_key);
    for (const auto& key : keys)
      if (auto r = db::run(*add_key, key); !r) return fail(r);
    for (const auto& t : kLinkTables) {
      const std::string table = t.table;
      auto links = db::query<std::pair<std::int64_t, std::string>>(
          c, "SELECT " + std::string(t.column) + ", family FROM " + table +
                 " l WHERE lower(family) IN (SELECT key FROM temp.removal_key) AND NOT EXISTS (SELECT 1 FROM "
                 "temp.removal_link h WHERE h.tbl = '" +
                 table + "' AND h.group_id = l." + t.column + " AND h.family = l.family)");
      if (!links) return fail(links);
      auto hold_link =
          c.prepare("INSERT INTO temp.removal_link (tbl, group_id, family, removal) VALUES (?1, ?2, ?3, ?4)");
      if (!hold_link) return fail(hold_link);
      for (auto& [group, family] : *links) {
        if (auto r = db::run(*hold_link, table, group, family, serial); !r) return fail(r);
        (found[removal_key(family)].second.*(t.links)).push_back({group, std::move(family)});
      }
    }
    if (auto r = c.execute_batch("DELETE FROM temp.removal_key;"); !r) return r;
    return tx->commit();
  }));
  if (!read) return std::unexpected(read.error());
  std::vector<std::pair<std::string, FamilyRemoval::Family>> ordered;
  ordered.reserve(found.size());
  for (auto& [key, entry] : found) ordered.push_back(std::move(entry));
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FamilyRemoval removal;
  removal.serial = serial;
  removal.families.reserve(ordered.size());
  for (auto& entry : ordered) removal.families.push_back(std::move(entry.second));
  // Staged work received before this removal does not bring the families back.
  writer_of(app).note_removed(families);
  return removal;
}

std::expected<void, std::string> remove_family_part(AppHandle& app, FamilyRemoval& removal) {
  require_queue("removing families");
  // Whole families, as many as fit in a part; at least one.
  std::size_t end = removal.next, faces = 0;
  while (end < removal.families.size()) {
    const std::size_t more = removal.families[end].faces.size();
    if (end > removal.next && faces + more > kRemovalPartFaces) break;
    faces += more;
    ++end;
  }
  const std::span<const FamilyRemoval::Family> part(removal.families.data() + removal.next, end - removal.next);
  auto db = app.state<db::Db>();
  std::vector<std::string> withdrawn;  // files of the part that were active
  std::vector<std::string> unused;     // files of the part that no row uses any more
  auto deleted = db::text_result(db->with([&](db::Connection& c) -> Result {
    auto tx = db::Transaction::begin(c);
    if (!tx) return fail(tx);
    // A face whose hold ended was deleted by something else: its id may name a newer row now.
    auto held = c.prepare(
        "SELECT active, path FROM font WHERE id = ?1 AND EXISTS (SELECT 1 FROM temp.removal_face WHERE id = ?1 AND "
        "removal = ?2)");
    auto del = c.prepare("DELETE FROM font WHERE id = ?1");
    auto off = c.prepare("UPDATE font SET active = 0 WHERE path = ?1 AND active = 1 AND source != 'system'");
    auto used = c.prepare("SELECT 1 FROM font WHERE path = ?1 LIMIT 1");
    auto note = c.prepare("INSERT OR IGNORE INTO removed_file (path) VALUES (?1)");
    for (auto* st : {&held, &del, &off, &used, &note})
      if (!*st) return fail(*st);
    std::vector<db::Statement> unlink;
    for (const auto& t : kLinkTables) {
      auto st = c.prepare("DELETE FROM " + std::string(t.table) + " WHERE " + t.column +
                          " = ?1 AND family = ?2 AND EXISTS (SELECT 1 FROM temp.removal_link WHERE tbl = '" + t.table +
                          "' AND group_id = ?1 AND family = ?2 AND removal = ?3)");
      if (!st) return fail(st);
      unlink.push_back(std::move(*st));
    }
    std::set<std::string> seen_withdrawn;
    std::vector<std::string> gone;
    for (const auto& family : part) {
      for (std::int64_t id : family.faces) {
        auto row = db::query_first<std::pair<bool, std::string>>(*held, id, removal.serial);
        held->reset();
        if (!row) return fail(row);
        if (!*row) continue;  // gone meanwhile: forgotten, rescanned or its folder removed
        auto& [active, path] = **row;
        if (active && seen_withdrawn.insert(path).second) withdrawn.push_back(path);
        if (auto r = db::run(*del, id); !r) return fail(r);
        gone.push_back(std::move(path));
      }
      for (std::size_t k = 0; k < std::size(kLinkTables); ++k)
        for (const auto& link : family.*(kLinkTables[k].links))
          if (auto r = db::run(unlink[k], link.group, link.family, removal.serial); !r) return fail(r);
    }
    // A collection file can hold faces of families that stay: it is withdrawn with the removed
    // ones, so the faces that stay are flagged off, and it stays on disk.
    for (const auto& path : withdrawn)
      if (auto r = db::run(*off, path); !r) return fail(r);
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (auto& path : gone) {
      auto still = db::query_first<std::int64_t>(*used, path);
      used->reset();
      if (!still) return fail(still);
      if (*still) continue;
      if (auto r = db::run(*note, path); !r) return fail(r);
      unused.push_back(std::move(path));
    }
    return tx->commit();
  }));
  if (!deleted) {
    db->with([&](db::Connection& c) { release(c, removal.serial, std::span(removal.families).subspan(removal.next)); });
    removal.next = removal.families.size();
    return std::unexpected(deleted.error());
  }
  removal.next = end;
  if (!withdrawn.empty()) unregister_font_files(*app.state<platform::FontManager>(), withdrawn);
  remove_stored_files(platform::env_of(app), *app.state<Paths>(), unused);
  forget_notes(*db, unused);
  return {};
}

std::size_t finish_removed_files(AppHandle& app) {
  require_queue("deleting removed files");
  auto db = app.state<db::Db>();
  std::vector<std::string> noted, unused;
  auto read = db->with([&](db::Connection& c) -> Result {
    auto paths = db::query<std::string>(c, "SELECT path FROM removed_file");
    if (!paths) return fail(paths);
    noted = std::move(*paths);
    // A file that a row names again is no longer the removal's: it stays on disk.
    auto used = c.prepare("SELECT 1 FROM font WHERE path = ?1 LIMIT 1");
    if (!used) return fail(used);
    for (const auto& path : noted) {
      auto still = db::query_first<std::int64_t>(*used, path);
      used->reset();
      if (!still) return fail(still);
      if (!*still) unused.push_back(path);
    }
    return {};
  });
  if (!read) {
    log::get("glyphbarn_lib::library")->warn("can't read the removed files: {}", db::sql_error_text(read.error()));
    return 0;
  }
  if (noted.empty()) return 0;
  log::get("glyphbarn_lib::library")->info("deleting {} files of a removal stopped before it could", unused.size());
  remove_stored_files(platform::env_of(app), *app.state<Paths>(), unused);
  forget_notes(*db, noted);
  return noted.size();
}

}  // namespace glyphbarn_lib::library
