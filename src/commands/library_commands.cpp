#include "commands/library_commands.h"

#include "db/db.h"
#include "library/counts.h"
#include "library/faces.h"
#include "library/family_list.h"
#include "library/groups.h"
#include "library/license.h"
#include "platform/clock.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

namespace {

// Every command reaches the database registered on the application through this.
db::Db& database(CommandCall& call) { return *call.app().state<db::Db>(); }

// Unix seconds now; a clock before 1970 counts as 0.
std::int64_t now_seconds(CommandCall& call) {
  // A registered Clock takes precedence over the system clock, so the time seen by filters, counts
  // and new groups can be replaced.
  std::int64_t now;
  if (auto clock = call.app().try_state<platform::Clock>())
    now = clock->now_unix_seconds();
  else
    now = platform::SystemClock().now_unix_seconds();
  return now < 0 ? 0 : now;
}

void fonts_changed(CommandCall& call) { call.app().emit("fonts://changed", nullptr); }

template <class T, class F>
CommandResult answer(std::expected<T, std::string> r, F&& to_json) {
  if (!r) return std::unexpected(r.error());
  return json_result(to_json(*r));
}

}  // namespace

CommandResult list_families_command(CommandCall& call) {
  // A malformed filter record is reported against the `filter` argument through call.invalid.
  auto filter = library::read_filter(*call.record("filter"));
  if (!filter) return std::unexpected(call.invalid("filter", filter.error()));
  auto families = library::query_families(database(call), *filter, now_seconds(call));
  if (!families) return std::unexpected(families.error());
  // The family list is answered as already-built text rather than wrapped by json_result.
  return library::family_list_text(*families);
}

CommandResult family_faces_command(CommandCall& call) {
  // A missing `system` flag counts as false.
  bool system = call.opt_flag("system").value_or(false);
  return answer(library::family_styles(database(call), call.text("family"), system), library::face_list_json);
}

CommandResult family_memberships_command(CommandCall& call) {
  auto& db = database(call);
  const auto& family = call.text("family");
  // Collections and tags load separately; the first failure answers, and the two are combined only
  // when both succeed.
  auto collections = library::load_memberships(db, "collection", family);
  if (!collections) return std::unexpected(collections.error());
  auto tags = library::load_memberships(db, "tag", family);
  if (!tags) return std::unexpected(tags.error());
  return json_result(library::memberships_json({std::move(*collections), std::move(*tags)}));
}

CommandResult counts_command(CommandCall& call) {
  // The counts cache is optional; without one, library_counts receives null.
  auto cache = call.app().try_state<library::CountsCache>();
  return answer(library::library_counts(database(call), now_seconds(call), cache.get()), library::library_counts_json);
}

CommandResult star_command(CommandCall& call) {
  auto r = library::star_families(database(call), call.texts("families"), call.flag("on"));
  if (!r) return std::unexpected(r.error());
  // The change is emitted only after the star write succeeded.
  fonts_changed(call);
  return null_result();
}

CommandResult groups_command(CommandCall& call) {
  auto r = library::list_groups(database(call), call.text("kind"));
  if (!r) return std::unexpected(r.error());
  // Starts from an explicit empty array, so a library with no groups answers [] rather than null.
  util::json::OJson out = util::json::OJson::array();
  for (const auto& g : *r) out.push_back(library::group_summary_json(g));
  return json_result(out);
}

CommandResult create_group_command(CommandCall& call) {
  // The creation time comes from now_seconds, so a clock before 1970 stamps 0.
  auto id = library::insert_group(database(call), call.text("kind"), call.text("name"), call.opt_text("color"),
                                  now_seconds(call));
  if (!id) return std::unexpected(id.error());
  fonts_changed(call);
  return json_result(util::json::Json(*id));
}

CommandResult rename_group_command(CommandCall& call) {
  auto r = library::rename_item(database(call), call.text("kind"), call.integer("id"), call.text("name"));
  if (!r) return std::unexpected(r.error());
  fonts_changed(call);
  return null_result();
}

CommandResult delete_group_command(CommandCall& call) {
  auto r = library::delete_group(database(call), call.text("kind"), call.integer("id"));
  if (!r) return std::unexpected(r.error());
  fonts_changed(call);
  return null_result();
}

CommandResult link_group_command(CommandCall& call) {
  auto r = library::link_group_families(call.app(), database(call), call.text("kind"), call.integer("id"),
                                        call.texts("families"), call.flag("on"));
  if (!r) return std::unexpected(r.error());
  return null_result();
}

CommandResult smart_filters_command(CommandCall& call) {
  auto r = library::smart_filters(database(call));
  if (!r) return std::unexpected(r.error());
  util::json::OJson out = util::json::OJson::array();
  for (const auto& f : *r) out.push_back(library::smart_filter_json(f));
  return json_result(out);
}

CommandResult save_smart_filter_command(CommandCall& call) {
  // Rules are parsed before anything is saved; a missing id is passed on as empty to
  // save_smart_filter.
  auto rules = library::deserialize_rules(*call.record("rules"));
  if (!rules) return std::unexpected(call.invalid("rules", rules.error()));
  auto id = library::save_smart_filter(database(call), call.opt_integer("id"), call.text("name"), *rules);
  if (!id) return std::unexpected(id.error());
  fonts_changed(call);
  return json_result(util::json::Json(*id));
}

CommandResult license_info_command(CommandCall& call) {
  return answer(library::load_license_info(database(call), call.text("family")), library::license_info_json);
}

CommandResult set_license_command(CommandCall& call) {
  std::optional<library::License> license;
  // An absent `license` record leaves the optional empty, so store_license receives nullopt. A
  // present but malformed one fails before anything is stored.
  if (const auto* raw = call.record("license")) {
    auto l = library::license_from_json(*raw);
    if (!l) return std::unexpected(call.invalid("license", l.error()));
    license = std::move(*l);
  }
  auto r = library::store_license(database(call), call.text("family"), license);
  if (!r) return std::unexpected(r.error());
  fonts_changed(call);
  return null_result();
}

}  // namespace glyphbarn_lib::commands
