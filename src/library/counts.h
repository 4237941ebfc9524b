#pragma once
// Stars and the sidebar's counts.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/db.h"
#include "util/json.h"

namespace glyphbarn_lib::library {

struct LibraryCounts {
  std::uint32_t all = 0, active = 0, starred = 0, recent = 0, system = 0, google = 0, fontshare = 0, fontsquirrel = 0,
                faces = 0, icons = 0;
};
util::json::OJson library_counts_json(const LibraryCounts& c);

// What the counts are made of apart from the "recent" cut-off: the sums, and for each library
// family the time its newest library face was added, ascending.
struct CountsBase {
  LibraryCounts counts;  // recent left 0
  std::vector<std::int64_t> newest;
};

// The last counts of one database, kept while its content stays the same: a search reloads the
// counts with every keystroke, and grouping every face costs tens of milliseconds at 50,000.
// Read and written only under the database's main mutex.
struct CountsCache {
  bool valid = false;
  db::ContentStamp stamp;  // of the rows counted
  CountsBase base;
};

// The families of each list, grouped by their ASCII-lower-cased name, as the sidebar shows them;
// `now` is the current Unix time (clamped at 0 by the caller). With a cache, an unchanged
// database is answered from it.
std::expected<LibraryCounts, std::string> library_counts(db::Db& db, std::int64_t now, CountsCache* cache = nullptr);

// Sets the star of every face of each family, statement by statement, stopping at the first
// failure (earlier families stay changed).
std::expected<void, std::string> star_families(db::Db& db, const std::vector<std::string>& families, bool on);

}  // namespace glyphbarn_lib::library
