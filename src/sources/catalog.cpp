/*
 * Sends a catalogue load to the loader of the named provider, picks the clock those loaders
 * receive, and reads which families of one source the library already holds. load_catalog compares
 * the provider text exactly against the three known names and reports any other as an unknown
 * source. installed_families runs one query under the database lock and returns the distinct
 * lower-cased family names, which callers match against catalogue entries.
 */
#include "sources/catalog.h"

#include "core/app_handle.h"
#include "db/db.h"
#include "db/query.h"
#include "google/google_catalog.h"
#include "webfonts/fontshare.h"
#include "webfonts/fontsquirrel.h"

namespace glyphbarn_lib::sources {

std::shared_ptr<const platform::Clock> clock_of(AppHandle& app) {
  // A clock registered on the application wins, so the time the loaders see can be fixed; without
  // one, each call makes a fresh system clock.
  if (auto clock = app.try_state<platform::Clock>()) return clock;
  return std::make_shared<platform::SystemClock>();
}

std::expected<std::vector<webfonts::CatalogEntry>, std::string> load_catalog(const std::filesystem::path& cache_dir,
                                                                             std::string_view provider, bool refresh,
                                                                             const platform::Clock& clock) {
  if (provider == webfonts::kGoogle) return google::load_google_catalog(cache_dir, refresh, clock);
  if (provider == webfonts::kFontshare) return webfonts::load_fontshare_catalog(cache_dir, refresh, clock);
  if (provider == webfonts::kFontsquirrel) return webfonts::load_fontsquirrel_catalog(cache_dir, refresh, clock);
  return std::unexpected("unknown font source " + std::string(provider));
}

std::expected<std::unordered_set<std::string>, std::string> installed_families(db::Db& db,
                                                                               const std::string& provider) {
  return db::text_result(db.with([&](db::Connection& c) -> db::Result<std::unordered_set<std::string>> {
    // ?1 is bound to the provider text; DISTINCT plus lower() collapses families that differ only
    // in ASCII case into one name.
    auto st = db::prepare_bound(c, "SELECT DISTINCT lower(family) FROM font WHERE source = ?1", provider);
    if (!st) return std::unexpected(st.error());
    std::unordered_set<std::string> out;
    // Each row's single text column is moved into the set; a failing step aborts the whole read
    // and returns its error.
    auto read = db::each_row<std::string>(*st, [&out](std::string&& name) { out.insert(std::move(name)); });
    if (!read) return std::unexpected(read.error());
    return out;
  }));
}

}  // namespace glyphbarn_lib::sources
