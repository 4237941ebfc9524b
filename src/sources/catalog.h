#pragma once
// One web catalogue as a list of entries, from its cache file or its service: the one entry
// point of the catalogue commands, installation, previews and the agent's search.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "webfonts/catalog_entry.h"

namespace glyphbarn_lib {
class AppHandle;
}
namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::sources {

// The clock registered on the application (tests set one), else the system clock.
std::shared_ptr<const platform::Clock> clock_of(AppHandle& app);

// `provider` is "google", "fontshare" or "fontsquirrel" exactly; anything else fails with
// "unknown font source {}". Blocks on the network: run it on the network pool.
std::expected<std::vector<webfonts::CatalogEntry>, std::string> load_catalog(const std::filesystem::path& cache_dir,
                                                                             std::string_view provider, bool refresh,
                                                                             const platform::Clock& clock);

// The families stored with this source, lower-cased by the database (ASCII letters only).
std::expected<std::unordered_set<std::string>, std::string> installed_families(db::Db& db, const std::string& provider);

}  // namespace glyphbarn_lib::sources
