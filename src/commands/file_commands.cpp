/*
 * Commands over single files and faces. The folder size walks directories recursively and
 * remembers each (device, inode) pair it enters, so a link loop or a second link to one folder is
 * counted once. Face characters come from reading the stored font file, opening its faces, picking
 * the one with the stored index and reading its character map. The reveal commands make paths
 * absolute before handing them to the platform revealer.
 */
#include "commands/file_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "db/db.h"
#include "fontfile/sfnt.h"
#include "fontfile/sfnt_cmap.h"
#include "library/scan.h"
#include "platform/revealer.h"
#include "platform/window_shell.h"
#include "util/files.h"
#include "util/json.h"

namespace glyphbarn_lib::commands {

namespace {

// Follows directory links through stat but sizes every non-directory entry with lstat, so a link
// to a file adds the link's own length, not the file's.
std::uint64_t directory_size_in(const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& entered) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return 0;
  if (!entered.emplace(st.st_dev, st.st_ino).second) return 0;  // a link loop, or walked already
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  // An error while stepping ends the walk and keeps the total so far rather than failing it.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = it->path();
    struct stat target {};
    if (::stat(entry.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      total += directory_size_in(entry, entered);
      continue;
    }
    struct stat own {};
    if (::lstat(entry.c_str(), &own) == 0) total += static_cast<std::uint64_t>(own.st_size);
  }
  return total;
}

std::string absolute_text(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // When no absolute form can be built, the path is passed on as given; otherwise `a/../b` becomes
  // `<cwd>/b`.
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

std::uint64_t directory_size(const std::filesystem::path& folder) {
  std::set<std::pair<dev_t, ino_t>> entered;
  return directory_size_in(folder, entered);
}

std::vector<std::uint32_t> face_code_points(std::string_view file_bytes, std::uint32_t face_index, std::size_t limit) {
  using namespace library::sfnt;
  std::vector<std::uint32_t> kept;
  auto faces = open_faces(as_bytes(file_bytes));
  if (!faces) return kept;
  auto face = std::find_if(faces->begin(), faces->end(), [&](const FontFace& f) { return f.index() == face_index; });
  if (face == faces->end()) return kept;
  auto map = CharMap::read(*face);
  if (!map) return kept;
  for (const auto& range : map->ranges()) {
    // The counter is 64-bit, so a range ending at 0xFFFFFFFF cannot wrap and loop forever. The
    // limit stops mid-range, and the outer break skips the remaining ranges.
    for (std::uint64_t c = range.lo; c <= range.hi && kept.size() < limit; ++c) {
      // Skips 0-32 (controls and space) and 127-159, so 65 'A' is kept while 32 is not.
      if (c < 33 || (c >= 127 && c <= 159)) continue;
      if (c == 0xFFFF && map->format() == 4) continue;  // the format-4 end marker
      kept.push_back(static_cast<std::uint32_t>(c));
    }
    if (kept.size() >= limit) break;
  }
  // The limit applies before duplicates are dropped, so overlapping ranges can leave fewer than
  // `limit` code points.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

CommandResult reveal_command(CommandCall& call) {
  auto db = call.app().state<db::Db>();
  auto location = db->face_location(call.integer("id"));
  // `location` pairs the file path (first) with the face's index in that file (second), as
  // face_chars_command uses it too.
  if (!location) return std::unexpected(std::string("font not found"));
  auto shown = platform::revealer_of(call.app())->reveal(absolute_text(location->first));
  if (!shown) return std::unexpected(shown.error());
  return null_result();
}

CommandResult reveal_path_command(CommandCall& call) {
  const std::string path = call.text("path");
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return std::unexpected(std::string("That file no longer exists."));
  // Made absolute so the path can never be taken for an option of the program that shows it.
  auto shown = platform::revealer_of(call.app())->reveal(absolute_text(path));
  if (!shown) return std::unexpected(shown.error());
  return null_result();
}

CommandResult print_window_command(CommandCall& call) {
  auto window = call.app().try_state<platform::WindowShell>();
  if (!window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
  if (auto printed = window->print_window(); !printed) return std::unexpected(printed.error());
  return null_result();
}

CommandResult cache_info_command(CommandCall& call) {
  auto paths = call.app().state<Paths>();
  // Answers the cache folder's size in bytes as a JSON number; a cache that cannot be listed
  // answers 0.
  return json_result(util::json::Json(directory_size(paths->cache_dir)));
}

CommandResult face_chars_command(CommandCall& call) {
  auto db = call.app().state<db::Db>();
  auto location = db->face_location(call.integer("id"));
  if (!location) return std::unexpected(std::string("font not found"));
  // The read is capped at the library's largest font file size, and a failing read answers its
  // error text.
  auto bytes = util::read_regular_file(location->first, library::kMaxFontFileSize);
  if (!bytes) return std::unexpected(bytes.error().text);
  auto chars = face_code_points(*bytes, location->second);
  return json_result(util::json::Json(chars));
}

}  // namespace glyphbarn_lib::commands
