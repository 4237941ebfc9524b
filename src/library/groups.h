#pragma once
// Collections, tags and smart filters: the database side of the three kinds and the records
// the page receives. Table names come only from the fixed kind mapping, never from user text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/family_filter.h"
#include "util/json.h"

namespace glyphbarn_lib {
class AppHandle;
}
namespace glyphbarn_lib::db {
class Db;
class Connection;
struct Error;
}  // namespace glyphbarn_lib::db

namespace glyphbarn_lib::library {

inline constexpr const char* kDefaultTagColor = "#8e8e93";

struct GroupSummary {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::uint32_t count = 0;
};

struct SmartFilterInfo {
  std::int64_t id = 0;
  std::string name;
  Rules rules;
};

struct Memberships {
  std::vector<std::int64_t> collections;
  std::vector<std::int64_t> tags;
};

util::json::OJson group_summary_json(const GroupSummary& g);
util::json::OJson smart_filter_json(const SmartFilterInfo& f);
util::json::OJson memberships_json(const Memberships& m);

std::string unknown_kind_error(std::string_view kind);

std::expected<std::vector<GroupSummary>, std::string> list_groups(db::Db& db, std::string_view kind);
// `now` is the current Unix time (collections record when they were created).
std::expected<std::int64_t, std::string> insert_group(db::Db& db, std::string_view kind, std::string_view name,
                                                      const std::optional<std::string>& color, std::int64_t now);
// Linking to a collection or tag that no longer exists (deleted while the link was on its way).
inline constexpr std::string_view kGroupGoneText = "That collection or tag no longer exists.";
std::expected<void, std::string> link_families(db::Db& db, std::string_view kind, std::int64_t group_id,
                                               const std::vector<std::string>& families, bool on);
std::expected<std::vector<std::int64_t>, std::string> load_memberships(db::Db& db, std::string_view kind,
                                                                       const std::string& family);
std::expected<void, std::string> rename_item(db::Db& db, std::string_view kind, std::int64_t id, std::string_view name);
std::expected<void, std::string> delete_group(db::Db& db, std::string_view kind, std::int64_t id);
std::expected<std::vector<SmartFilterInfo>, std::string> smart_filters(db::Db& db);
// The stored rules text of one smart filter; an unknown id fails with "Query returned no rows".
std::expected<std::string, std::string> smart_filter_rules_text(db::Db& db, std::int64_t id);
// The family names linked to one collection or tag, in byte order.
std::expected<std::vector<std::string>, std::string> group_families(db::Db& db, std::string_view kind,
                                                                    std::int64_t group_id);
// Inside the caller's hold of the lock: the family's collection and tag links (any ASCII case).
std::expected<void, db::Error> delete_family_links(db::Connection& c, const std::string& family);
// The smart-filter list row reader: unreadable rules become {"all", []}.
SmartFilterInfo smart_filter_from_row(std::int64_t id, std::string name, std::string_view rules_text);

// link_families, then the library-changed notice on success.
std::expected<void, std::string> link_group_families(AppHandle& app, db::Db& db, std::string_view kind,
                                                     std::int64_t group_id, const std::vector<std::string>& families,
                                                     bool on);

// Inserts or updates a smart filter after the name and size checks; answers its id.
inline constexpr std::size_t kMaxSmartFilterConditions = 50;
std::expected<std::int64_t, std::string> save_smart_filter(db::Db& db, std::optional<std::int64_t> id,
                                                           std::string_view name, const Rules& rules);

}  // namespace glyphbarn_lib::library
