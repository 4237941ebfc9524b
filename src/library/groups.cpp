#include "library/groups.h"

#include "core/app_handle.h"
#include "db/db.h"
#include "library/names.h"

namespace glyphbarn_lib::library {

using util::json::OJson;

namespace {

struct KindTables {
  const char* table;
  const char* link_table;
  const char* link_column;
  const char* color_column;
};

// Only collections and tags have links.
std::optional<KindTables> linked_kind(std::string_view kind) {
  if (kind == "collection") return KindTables{"collection", "collection_family", "collection_id", "NULL"};
  if (kind == "tag") return KindTables{"tag", "tag_family", "tag_id", "g.color"};
  return std::nullopt;
}

std::expected<void, std::string> sql_failure(const db::Error& e) { return std::unexpected(db::sql_error_text(e)); }

}  // namespace

std::string unknown_kind_error(std::string_view kind) { return "unknown group kind " + std::string(kind); }

OJson group_summary_json(const GroupSummary& g) {
  OJson o = OJson::object();
  o["id"] = g.id;
  o["name"] = g.name;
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
  std::string sql = std::string("SELECT g.id, g.name, ") + k->color_column + ", COUNT(l.family) FROM " + k->table +
                    " g LEFT JOIN " + k->link_table + " l ON l." + k->link_column + " = g.id\n" +
                    "                 GROUP BY g.id ORDER BY g.name COLLATE NOCASE";
  return db.with([&](db::Connection& c) -> std::expected<std::vector<GroupSummary>, std::string> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    std::vector<GroupSummary> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      GroupSummary g;
      auto id = st->get_i64(0);
      if (!id) return std::unexpected(db::sql_error_text(id.error()));
      g.id = *id;
      auto name = st->get_text(1);
      if (!name) return std::unexpected(db::sql_error_text(name.error()));
      g.name = std::move(*name);
      if (!st->column_is_null(2)) {
        auto color = st->get_text(2);
        if (!color) return std::unexpected(db::sql_error_text(color.error()));
        g.color = std::move(*color);
      }
      auto count = st->get_u32(3);
      if (!count) return std::unexpected(db::sql_error_text(count.error()));
      g.count = *count;
      out.push_back(std::move(g));
    }
    return out;
  });
}

std::expected<std::int64_t, std::string> insert_group(db::Db& db, std::string_view kind, std::string_view name,
                                                      const std::optional<std::string>& color, std::int64_t now) {
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  return db.with([&](db::Connection& c) -> std::expected<std::int64_t, std::string> {
    db::Result<std::int64_t> r;
    if (kind == "collection") {
      r = c.execute("INSERT INTO collection (name, created) VALUES (?1, ?2)", *trimmed, now < 0 ? 0 : now);
    } else if (kind == "tag") {
      r = c.execute("INSERT INTO tag (name, color) VALUES (?1, ?2)", *trimmed,
                    color ? *color : std::string(kDefaultTagColor));
    } else {
      return std::unexpected(unknown_kind_error(kind));
    }
    if (!r) return std::unexpected(db::sql_error_text(r.error()));
    return c.last_insert_rowid();
  });
}

std::expected<void, std::string> link_families(db::Db& db, std::string_view kind, std::int64_t group_id,
                                               const std::vector<std::string>& families, bool on) {
  auto k = linked_kind(kind);
  if (!k) return std::unexpected(unknown_kind_error(kind));
  std::string sql =
      on ? std::string("INSERT OR IGNORE INTO ") + k->link_table + " (" + k->link_column + ", family) VALUES (?1, ?2)"
         : std::string("DELETE FROM ") + k->link_table + " WHERE " + k->link_column +
               " = ?1 AND lower(family) = lower(?2)";
  return db.with([&](db::Connection& c) -> std::expected<void, std::string> {
    for (const auto& family : families) {
      auto r = c.execute(sql, group_id, family);
      if (!r) return sql_failure(r.error());
    }
    return {};
  });
}

std::expected<std::vector<std::int64_t>, std::string> load_memberships(db::Db& db, std::string_view kind,
                                                                       const std::string& family) {
  auto k = linked_kind(kind);
  if (!k) return std::unexpected(unknown_kind_error(kind));
  std::string sql =
      std::string("SELECT ") + k->link_column + " FROM " + k->link_table + " WHERE lower(family) = lower(?1)";
  return db.with([&](db::Connection& c) -> std::expected<std::vector<std::int64_t>, std::string> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    if (auto b = st->bind(1, family); !b) return std::unexpected(db::sql_error_text(b.error()));
    std::vector<std::int64_t> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      auto id = st->get_i64(0);
      if (!id) return std::unexpected(db::sql_error_text(id.error()));
      out.push_back(*id);
    }
    return out;
  });
}

std::expected<void, std::string> rename_item(db::Db& db, std::string_view kind, std::int64_t id,
                                             std::string_view name) {
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  const char* table = kind == "smart"        ? "smart_filter"
                      : kind == "folder"     ? "folder"
                      : kind == "collection" ? "collection"
                      : kind == "tag"        ? "tag"
                                             : nullptr;
  if (!table) return std::unexpected(unknown_kind_error(kind));
  std::string sql = std::string("UPDATE ") + table + " SET name = ?1 WHERE id = ?2";
  return db.with([&](db::Connection& c) -> std::expected<void, std::string> {
    auto r = c.execute(sql, *trimmed, id);
    if (!r) return sql_failure(r.error());
    return {};
  });
}

std::expected<void, std::string> delete_group(db::Db& db, std::string_view kind, std::int64_t id) {
  const char* table = kind == "smart"        ? "smart_filter"
                      : kind == "collection" ? "collection"
                      : kind == "tag"        ? "tag"
                                             : nullptr;
  if (!table) return std::unexpected(unknown_kind_error(kind));
  std::string sql = std::string("DELETE FROM ") + table + " WHERE id = ?1";
  return db.with([&](db::Connection& c) -> std::expected<void, std::string> {
    auto r = db::execute_sql(c, sql, id);
    if (!r) return sql_failure(r.error());
    return {};
  });
}

SmartFilterInfo smart_filter_from_row(std::int64_t id, std::string name, std::string_view rules_text) {
  SmartFilterInfo info{id, std::move(name), Rules{"all", {}}};
  if (auto rules = read_rules(rules_text)) info.rules = std::move(*rules);
  return info;
}

std::expected<std::vector<SmartFilterInfo>, std::string> smart_filters(db::Db& db) {
  return db.with([&](db::Connection& c) -> std::expected<std::vector<SmartFilterInfo>, std::string> {
    auto st = c.prepare("SELECT id, name, rules FROM smart_filter ORDER BY name COLLATE NOCASE");
    if (!st) return std::unexpected(db::sql_error_text(st.error()));
    std::vector<SmartFilterInfo> out;
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db::sql_error_text(row.error()));
      if (!*row) break;
      auto id = st->get_i64(0);
      if (!id) return std::unexpected(db::sql_error_text(id.error()));
      auto name = st->get_text(1);
      if (!name) return std::unexpected(db::sql_error_text(name.error()));
      auto rules = st->get_text(2);
      if (!rules) return std::unexpected(db::sql_error_text(rules.error()));
      out.push_back(smart_filter_from_row(*id, std::move(*name), *rules));
    }
    return out;
  });
}

std::expected<void, std::string> link_group_families(AppHandle& app, db::Db& db, std::string_view kind,
                                                     std::int64_t group_id, const std::vector<std::string>& families,
                                                     bool on) {
  auto r = link_families(db, kind, group_id, families, on);
  if (!r) return r;
  app.emit("fonts://changed", nullptr);
  return {};
}

std::expected<std::int64_t, std::string> save_smart_filter(db::Db& db, std::optional<std::int64_t> id,
                                                           std::string_view name, const Rules& rules) {
  auto trimmed = checked_name(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (rules.conditions.size() > kMaxSmartFilterConditions)
    return std::unexpected("A smart filter can have at most 50 conditions");
  std::string text = write_rules_json(rules);
  return db.with([&](db::Connection& c) -> std::expected<std::int64_t, std::string> {
    if (id) {
      auto r = c.execute("UPDATE smart_filter SET name = ?1, rules = ?2 WHERE id = ?3", *trimmed, text, *id);
      if (!r) return std::unexpected(db::sql_error_text(r.error()));
      return *id;
    }
    auto r = c.execute("INSERT INTO smart_filter (name, rules) VALUES (?1, ?2)", *trimmed, text);
    if (!r) return std::unexpected(db::sql_error_text(r.error()));
    return c.last_insert_rowid();
  });
}

}  // namespace glyphbarn_lib::library
