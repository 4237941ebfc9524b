#pragma once
// Applying a shared team library's metadata files (collections, tags, licence records kept in
// its ".glyphbarn" folder) to the library database.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace glyphbarn_lib::db {
class Db;
}

namespace glyphbarn_lib::team {

// The numbers of metadata files applied.
struct SyncCounts {
  std::uint32_t collections = 0;
  std::uint32_t tags = 0;
  std::uint32_t licenses = 0;
};

// Applies the metadata files of the shared folder at `folder`. Shared team libraries are not
// built yet: nothing is applied and the counts are zero.
std::expected<SyncCounts, std::string> sync_shared_library(db::Db& db, const std::filesystem::path& folder);

}  // namespace glyphbarn_lib::team
