/*
 * Handles collections, tags and smart filters in the database. Every query's table and column
 * names come from fixed literals: either linked_kind or an inline ternary on the kind string. The
 * SQL runs inside db.with on one connection, and db::text_result turns a database error into text.
 * Functions that change data call require_queue first. Links are matched to family names with
 * lower() on both sides, so stored and given names may differ in ASCII case. The *_json builders
 * turn the records into the objects the page receives.
 */
#include "library/groups.h"

#include "core/app_handle.h"
#include "db/db.h"
#include "db/query.h"
#include "library/family_removal.h"
#include "library/names.h"
#include "library/writer.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

using util::json::OJson;

namespace {

// Names spliced into the SQL for one linked kind. color_column is an expression, not always a
// column: "NULL" for collections, so the list query still has four columns and read_row's colour
// reads as absent.
struct KindTables {
  const char* table;
  const char* link_table;
  const char* link_column;
  const char* color_column;
};

// Only collections and tags have links.
std::optional<KindTables> linked_kind(std::string_view kind) {
  if (kind == "collection") return KindTables{"collection", "collection_family", "collection_id", "NULL"};
  // "g.color" refers to the alias that list_groups gives the group table.
  if (kind == "tag") return KindTables{"tag", "tag_family", "tag_id", "g.color"};
  return std::nullopt;
}

}  // namespace

// A row of a group list: the colour is NULL for collections.
static void read_row(db::RowReader& r, GroupSummary& g) {
  // Reads in the SELECT order of list_groups: id, name, colour expression, link count.
  g.id = r.i64();
  g.name = r.text();
  g.color = r.text_or_null();
  g.count = r.u32();
}

// Reads in the SELECT order of smart_filters. The whole record is then rebuilt by
// smart_filter_from_row, so rules text that cannot be read still gives a row.
static void read_row(db::RowReader& r, SmartFilterInfo& f) {
  f.id = r.i64();
  std::string name = r.text();
  std::string rules = r.text();
  f = smart_filter_from_row(f.id, std::move(name), rules);
}

std::string unknown_kind_error(std::string_view kind) { return "unknown group kind " + std::string(kind); }

OJson group_summary_json(const GroupSummary& g) {
  OJson o = OJson::object();
  o["id"] = g.id;
  o["name"] = g.name;
  // An absent colour becomes JSON null rather than a missing key.
  o["color"] = g.color ? OJson(*g.color) : OJson(nullptr);
  o["count"] = g.count;
  return o;
}

OJson smart_filter_json(const SmartFilterInfo& f) {
  OJson o = OJson::object();
  o["id"] = f.id;
  o["name"] = f.name;
  o["rules"] = rules_json(f.rules);
  return o;
}

OJson memberships_json(const Memberships& m) {
  OJson o = OJson::object();
  o["collections"] = m.collections;
  o["tags"] = m.tags;
  return o;
}

std::expected<std::vector<GroupSummary>, std::string> list_groups(db::Db& db, std::string_view kind) {
  auto k = linked_kind(kind);
  if (!k) return std::unexpected(unknown_kind_error(kind));
  // LEFT JOIN keeps groups that have no links. COUNT(l.family) skips the NULLs the join produces,
  // so a tag with two linked families counts 2 and one with none counts 0, not 1.
  std::string sql = std::string("SELECT g.id, g.name, ") + k->color_column + ", COUNT(l.family) FROM " + k->table +
                    " g LEFT JOIN " + k->link_table + " l ON l." + k->link_column + " = g.id\n" +
                    "                 GROUP BY g.id ORDER BY g.name COLLATE NOCASE";
  // A group whose row cannot be read (a name written as a blob) is left out; the others list.
  return db::text_result(
      db.with([&](db::Connection& c) { return db::query_readable<GroupSummary>(c, k->table, sql); }));
}

std::expected<std::int64_t, std::string> insert_group(db::Db& db, std::string_view kind, std::string_view name,
                                                      const std::optional<std::string>& color, std::int64_t now) {
  require_queue("adding a collection or tag");
  // The name is checked before the kind, so a bad name is reported even for an unknown kind.
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (kind != "collection" && kind != "tag") return std::unexpected(unknown_kind_error(kind));
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    db::Result<std::int64_t> r;
    if (kind == "collection") {
      // A negative time is stored as 0; for example, now = -5 records created = 0.
      r = c.execute("INSERT INTO collection (name, created) VALUES (?1, ?2)", *trimmed, now < 0 ? 0 : now);
    } else {
      // Only tags use the colour, and a tag without one gets kDefaultTagColor. For collections the
      // colour argument is ignored.
      r = c.execute("INSERT INTO tag (name, color) VALUES (?1, ?2)", *trimmed,
                    color ? *color : std::string(kDefaultTagColor));
    }
    if (!r) return std::unexpected(r.error());
    // Read on the same connection, inside the same with call, as the insert, so it is the id of
    // the row just added.
    return c.last_insert_rowid();
  }));
}

std::expected<void, std::string> link_families(db::Db& db, std::string_view kind, std::int64_t group_id,
                                               const std::vector<std::string>& families, bool on) {
  require_queue("linking families");
  auto k = linked_kind(kind);
  if (!k) return std::unexpected(unknown_kind_error(kind));
  // When linking, INSERT OR IGNORE makes linking an existing pair again a no-op. When unlinking,
  // the family is matched in any ASCII case through lower().
  std::string sql =
      on ? std::string("INSERT OR IGNORE INTO ") + k->link_table + " (" + k->link_column + ", family) VALUES (?1, ?2)"
         : std::string("DELETE FROM ") + k->link_table + " WHERE " + k->link_column +
               " = ?1 AND lower(family) = lower(?2)";
  // Set inside the lambda and read after it, so that a missing group replaces the raw database
  // error with kGroupGoneText.
  bool group_gone = false;
  auto linked = db.with([&](db::Connection& c) -> db::Result<void> {
    // Families are handled in order, and the loop stops at the first one that fails.
    for (const auto& family : families) {
      auto r = c.execute(sql, group_id, family);
      // A link made again is no longer a removal's to delete: one received before it leaves it.
      if (r && on) r = release_link_hold(c, k->link_table, group_id, family);
      if (r) continue;
      // A link to a group deleted meanwhile (a delete sent just before) says so in words.
      if ((r.error().code & 0xff) == SQLITE_CONSTRAINT) {
        auto found =
            db::query_first<std::int64_t>(c, std::string("SELECT 1 FROM ") + k->table + " WHERE id = ?1", group_id);
        // Only a lookup that succeeded and found no row marks the group gone. A failed lookup
        // leaves the original error.
        group_gone = found && !*found;
      }
      return std::unexpected(r.error());
    }
    return {};
  });
  if (group_gone) return std::unexpected(std::string(kGroupGoneText));
  return db::text_result(std::move(linked));
}

std::expected<std::vector<std::int64_t>, std::string> load_memberships(db::Db& db, std::string_view kind,
                                                                       const std::string& family) {
  auto k = linked_kind(kind);
  if (!k) return std::unexpected(unknown_kind_error(kind));
  // Answers the ids of the collections or tags that the family belongs to.
  std::string sql =
      std::string("SELECT ") + k->link_column + " FROM " + k->link_table + " WHERE lower(family) = lower(?1)";
  return db::text_result(db.with([&](db::Connection& c) { return db::query<std::int64_t>(c, sql, family); }));
}

std::expected<void, std::string> rename_item(db::Db& db, std::string_view kind, std::int64_t id,
                                             std::string_view name) {
  require_queue("renaming");
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  // Renaming accepts folders and smart filters as well as the two linked kinds.
  const char* table = kind == "smart"        ? "smart_filter"
                      : kind == "folder"     ? "folder"
                      : kind == "collection" ? "collection"
                      : kind == "tag"        ? "tag"
                                             : nullptr;
  if (!table) return std::unexpected(unknown_kind_error(kind));
  std::string sql = std::string("UPDATE ") + table + " SET name = ?1 WHERE id = ?2";
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<void> {
    if (auto r = c.execute(sql, *trimmed, id); !r) return std::unexpected(r.error());
    return {};
  }));
}

std::expected<void, std::string> delete_group(db::Db& db, std::string_view kind, std::int64_t id) {
  require_queue("deleting a collection, tag or smart filter");
  // Deleting accepts no "folder" kind; that kind is reported as unknown.
  const char* table = kind == "smart"        ? "smart_filter"
                      : kind == "collection" ? "collection"
                      : kind == "tag"        ? "tag"
                                             : nullptr;
  if (!table) return std::unexpected(unknown_kind_error(kind));
  std::string sql = std::string("DELETE FROM ") + table + " WHERE id = ?1";
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<void> {
    if (auto r = db::execute_sql(c, sql, id); !r) return std::unexpected(r.error());
    return {};
  }));
}

SmartFilterInfo smart_filter_from_row(std::int64_t id, std::string name, std::string_view rules_text) {
  // Starts from {"all", no conditions} and replaces that only when the text parses.
  SmartFilterInfo info{id, std::move(name), Rules{"all", {}}};
  if (auto rules = read_rules(rules_text)) info.rules = std::move(*rules);
  return info;
}

std::expected<std::vector<SmartFilterInfo>, std::string> smart_filters(db::Db& db) {
  return db::text_result(db.with([&](db::Connection& c) {
    // A filter whose row cannot be read (a name written as a blob) is left out; the others list.
    return db::query_readable<SmartFilterInfo>(c, "smart_filter",
                                               "SELECT id, name, rules FROM smart_filter ORDER BY name COLLATE NOCASE");
  }));
}

std::expected<std::string, std::string> smart_filter_rules_text(db::Db& db, std::int64_t id) {
  return db::text_result(db.with([&](db::Connection& c) {
    return db::query_one<std::string>(c, "SELECT rules FROM smart_filter WHERE id = ?1", id);
  }));
}

std::expected<std::vector<std::string>, std::string> group_families(db::Db& db, std::string_view kind,
                                                                    std::int64_t group_id) {
  // Fixed SQL per kind. The default collation orders family names by bytes, so "Zed" comes before
  // "abc".
  const char* sql = kind == "collection"
                        ? "SELECT family FROM collection_family WHERE collection_id = ?1 ORDER BY family"
                    : kind == "tag" ? "SELECT family FROM tag_family WHERE tag_id = ?1 ORDER BY family"
                                    : nullptr;
  if (!sql) return std::unexpected(unknown_kind_error(kind));
  return db::text_result(db.with([&](db::Connection& c) { return db::query<std::string>(c, sql, group_id); }));
}

db::Result<void> delete_family_links(db::Connection& c, const std::string& family) {
  require_queue("unlinking a family");
  // Both link tables are cleared on the caller's connection. A failing statement stops the loop
  // and is returned.
  for (const char* sql : {"DELETE FROM collection_family WHERE lower(family) = lower(?1)",
                          "DELETE FROM tag_family WHERE lower(family) = lower(?1)"}) {
    if (auto r = c.execute(sql, family); !r) return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, std::string> link_group_families(AppHandle& app, db::Db& db, std::string_view kind,
                                                     std::int64_t group_id, const std::vector<std::string>& families,
                                                     bool on) {
  auto r = link_families(db, kind, group_id, families, on);
  // An error is returned as it came, and no change notice is sent for it.
  if (!r) return r;
  app.emit("fonts://changed", nullptr);
  return {};
}

std::expected<std::int64_t, std::string> save_smart_filter(db::Db& db, std::optional<std::int64_t> id,
                                                           std::string_view name, const Rules& rules) {
  require_queue("saving a smart filter");
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  // Checked before any database work. The message text repeats kMaxSmartFilterConditions.
  if (rules.conditions.size() > kMaxSmartFilterConditions)
    return std::unexpected("A smart filter can have at most 50 conditions");
  // The rules are serialised once, before the lock is taken.
  std::string text = write_rules_json(rules);
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    if (id) {
      // An update answers the id it was given.
      auto r = c.execute("UPDATE smart_filter SET name = ?1, rules = ?2 WHERE id = ?3", *trimmed, text, *id);
      if (!r) return std::unexpected(r.error());
      return *id;
    }
    // With no id, a new filter is inserted and its row id is answered.
    auto r = c.execute("INSERT INTO smart_filter (name, rules) VALUES (?1, ?2)", *trimmed, text);
    if (!r) return std::unexpected(r.error());
    return c.last_insert_rowid();
  }));
}

}  // namespace glyphbarn_lib::library
