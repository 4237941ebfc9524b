/*
 * Implements two catalogue commands: the full catalogue of a provider with each entry marked
 * installed or not, and the style list of one entry. The catalogue command finishes its network
 * load before it queries the database, so the lock is never held during a download. Font Squirrel
 * styles come from the font names inside its downloaded archive. The other providers' styles are
 * the variants of the matching catalogue entry.
 */
#include "sources/catalog_commands.h"

#include <unordered_set>

#include "core/paths.h"
#include "db/db.h"
#include "db/query.h"
#include "platform/clock.h"
#include "sources/catalog.h"
#include "util/unicode.h"
#include "webfonts/fontsquirrel.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::sources {
namespace {

// The families stored with this source, lower-cased by the database (ASCII letters only).
std::expected<std::unordered_set<std::string>, std::string> installed_families(db::Db& db,
                                                                               const std::string& provider) {
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<std::unordered_set<std::string>> {
    auto st = db::prepare_bound(c, "SELECT DISTINCT lower(family) FROM font WHERE source = ?1", provider);
    if (!st) return std::unexpected(st.error());
    std::unordered_set<std::string> out;
    auto read = db::each_row<std::string>(*st, [&out](std::string&& name) { out.insert(std::move(name)); });
    if (!read) return std::unexpected(read.error());
    return out;
  }));
}

}  // namespace

CommandResult webfont_catalog_command(CommandCall& call) {
  const std::string& provider = call.text("provider");
  // The flag is optional and defaults to false, so a plain call may be served from the cache file
  // instead of the service.
  const bool refresh = call.opt_flag("refresh").value_or(false);
  auto paths = call.app().state<Paths>();
  auto entries = load_catalog(paths->cache_dir, provider, refresh, *clock_of(call.app()));
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The lock is taken only now, after the network, for the one query.
  auto installed = installed_families(*call.app().state<db::Db>(), provider);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // Catalogue names are lowered with full Unicode folding and the stored set was lowered by the
  // database, so an ASCII family such as "Inter" gives "inter" on both sides and is marked
  // installed.
  for (auto& e : *entries) e.installed = installed->contains(util::unicode::lower_full(e.family));
  return webfonts::catalog_json(*entries);
}

CommandResult webfont_styles_command(CommandCall& call) {
  const std::string& provider = call.text("provider");
  const std::string& id = call.text("id");
  auto paths = call.app().state<Paths>();
  util::json::Json out = util::json::Json::array();
  // Font Squirrel styles are read from the names of the fonts in its zip archive rather than from
  // the catalogue.
  if (provider == webfonts::kFontsquirrel) {
    auto archive = webfonts::fetch_fontsquirrel_zip(paths->cache_dir, id);
    if (!archive) return std::unexpected(std::move(archive.error()));
    for (auto& name : webfonts::zip_font_names(std::move(*archive))) out.push_back(std::move(name));
    return json_result(out);
  }
  auto entries = load_catalog(paths->cache_dir, provider, false, *clock_of(call.app()));
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Only the first entry with this id contributes its variants; an id absent from the catalogue
  // yields an empty array, not an error.
  for (const auto& e : *entries) {
    if (e.id != id) continue;
    for (const auto& v : e.variants) out.push_back(v);
    break;
  }
  return json_result(out);
}

}  // namespace glyphbarn_lib::sources
