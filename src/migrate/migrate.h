#pragma once
// The one-off data migration run at every start: faces stored as "Symbol" that the current
// reader classifies as "Icon" are corrected; afterwards the schema version is 1 and the
// migration does nothing more.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fontfile/face_reader.h"

namespace glyphbarn_lib {
class AppHandle;
}

namespace glyphbarn_lib::migrate {

using FaceParser = std::function<std::expected<std::vector<library::ParsedFace>, std::string>(std::string_view bytes)>;

// Font files larger than this are not read.
inline constexpr std::uint64_t kMaxFontFileBytes = 268'435'456;

// Runs the migration on the calling thread with the library's face reader (or `parse`).
// Reports nothing: every failure is skipped.
void migrate_database(AppHandle& app);
void migrate_database(AppHandle& app, const FaceParser& parse);

// Starts the migration on a detached thread of its own and returns at once; the error text
// when the thread cannot be started.
std::expected<void, std::string> spawn_migration(AppHandle& app);

}  // namespace glyphbarn_lib::migrate
