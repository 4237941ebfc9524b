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
namespace glyphbarn_lib::library {
class Writer;
}

namespace glyphbarn_lib::team {

// The numbers of group files applied, per kind, and of licence records added.
struct SyncCounts {
  std::uint32_t collections = 0;
  std::uint32_t tags = 0;
  std::uint32_t licenses = 0;
};

// Merges the metadata files of the shared library at `root` into the database. Only adds:
// a group file's name is matched (trimmed, ASCII letter case aside) with the existing groups of
// its kind, or the group is created; its families are linked; a licence record is stored only
// for a family that has none, so a local record is never replaced, whenever it was set. The
// files are read first, outside the writer's queue; the merge is one body of the queue, which
// reads the groups and records it adds to. The sync holds the place `ticket` of the scan or
// command that asked for it: a family removed since is not linked again. One sync of a folder
// runs at a time: a second waits for the first, then reads the files again. A failing database
// operation ends the sync with its text, keeping what was applied before.
std::expected<SyncCounts, std::string> sync_shared_library(db::Db& db, library::Writer& writer,
                                                           const std::filesystem::path& root, std::uint64_t ticket = 0);

}  // namespace glyphbarn_lib::team
