#pragma once
// Stars and the sidebar's counts.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "util/json.h"

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::library {

struct LibraryCounts {
  std::uint32_t all = 0, active = 0, starred = 0, recent = 0, system = 0, google = 0, fontshare = 0, fontsquirrel = 0,
                faces = 0, icons = 0;
};
util::json::OJson library_counts_json(const LibraryCounts& c);

// The one counting statement; `now` is the current Unix time (clamped at 0 by the caller).
std::expected<LibraryCounts, std::string> library_counts(db::Db& db, std::int64_t now);

// Sets the star of every face of each family, statement by statement, stopping at the first
// failure (earlier families stay changed).
std::expected<void, std::string> star_families(db::Db& db, const std::vector<std::string>& families, bool on);

}  // namespace glyphbarn_lib::library
