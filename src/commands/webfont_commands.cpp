/*
 * Each web-font command loads a provider's catalogue from the cache directory, or for Font
 * Squirrel a family's archive, and shapes the result as JSON; installing is handed to
 * sources::install_web_fonts together with the call's ticket.
 */
#include "commands/webfont_commands.h"

#include "core/paths.h"
#include "db/db.h"
#include "platform/clock.h"
#include "sources/catalog.h"
#include "sources/install.h"
#include "util/json.h"
#include "util/log.h"
#include "util/unicode.h"
#include "webfonts/fontsquirrel.h"
#include "webfonts/zip_fonts.h"

namespace glyphbarn_lib::commands {

CommandResult webfont_catalog_command(CommandCall& call) {
  const std::string& provider = call.text("provider");
  // An absent or null `refresh` counts as false.
  const bool refresh = call.opt_flag("refresh").value_or(false);
  auto paths = call.app().state<Paths>();
  auto entries = sources::load_catalog(paths->cache_dir, provider, refresh, *sources::clock_of(call.app()));
  if (!entries) {
    // The page words a failed request in short; the whole text stays here.
    log::get()->error("can't load the {} catalog: {}", provider, entries.error());
    return std::unexpected(std::move(entries.error()));
  }
  // The lock is taken only now, after the network, for the one query.
  auto installed = sources::installed_families(*call.app().state<db::Db>(), provider);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // Families are compared in full Unicode lower case, so an entry "Open Sans" is marked when the
  // installed set holds "open sans".
  for (auto& e : *entries) e.installed = installed->contains(util::unicode::lower_full(e.family));
  return webfonts::catalog_json(*entries);
}

CommandResult webfont_styles_command(CommandCall& call) {
  const std::string& provider = call.text("provider");
  const std::string& id = call.text("id");
  auto paths = call.app().state<Paths>();
  util::json::Json out = util::json::Json::array();
  // Font Squirrel styles come from the family's archive itself: the names of the font files inside
  // the fetched zip.
  if (provider == webfonts::kFontsquirrel) {
    auto archive = webfonts::fetch_fontsquirrel_zip(paths->cache_dir, id);
    if (!archive) return std::unexpected(std::move(archive.error()));
    for (auto& name : webfonts::zip_font_names(std::move(*archive))) out.push_back(std::move(name));
    return json_result(out);
  }
  // Other providers read the catalogue without forcing a refresh and take the variants of the
  // first entry with this id; no match leaves the array empty.
  auto entries = sources::load_catalog(paths->cache_dir, provider, false, *sources::clock_of(call.app()));
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    if (e.id != id) continue;
    for (const auto& v : e.variants) out.push_back(v);
    break;
  }
  return json_result(out);
}

CommandResult webfont_install_command(CommandCall& call) {
  // The ids answered are the ones install_web_fonts reports, in its order.
  auto installed = sources::install_web_fonts(call.app(), call.text("provider"), call.texts("ids"), call.ticket());
  if (!installed) return std::unexpected(std::move(installed.error()));
  util::json::Json out = util::json::Json::array();
  for (auto& id : *installed) out.push_back(std::move(id));
  return json_result(out);
}

}  // namespace glyphbarn_lib::commands
