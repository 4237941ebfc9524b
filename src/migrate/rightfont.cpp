/*
 * Finds RightFont libraries in a folder and imports them into the library. Font files are counted
 * by a walk that follows links but enters each folder once, keyed by device and inode. Font-list
 * and per-font metadata JSON files are read with a size limit and only when they are regular
 * files, and font ids are mapped to family names. import_rightfont_task registers each library's
 * fonts folder under its canonical path and scans it in place under one staged ticket. Then, in
 * the writer's queue, it merges each font list into a collection matched by name ignoring ASCII
 * case, dropping families removed since the ticket.
 */
#include "migrate/rightfont.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "db/db.h"
#include "library/groups.h"
#include "library/library_scan.h"
#include "library/scan.h"
#include "library/writer.h"
#include "platform/clock.h"
#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::migrate {

namespace fs = std::filesystem;
using util::json::Json;

namespace {

// Both extensions are compared exactly by has_extension, with letter case counting.
constexpr std::string_view kLibraryExtension = "rightfontlibrary";
constexpr std::string_view kMetadataExtension = "rightfontmetadata";

// The name without its last extension (the caller checked that it has one).
std::string stem_of(std::string_view name) { return std::string(name.substr(0, name.rfind('.'))); }

}  // namespace

util::json::OJson rightfont_library_json(const RightFontLibrary& library) {
  util::json::OJson o = util::json::OJson::object();
  o["name"] = library.name;
  o["path"] = library.path;
  o["fonts"] = library.fonts;
  o["collections"] = library.collections;
  return o;
}

bool has_extension(std::string_view name, std::string_view extension) {
  // Example: "a.rightfontlibrary" matches; ".rightfontlibrary" does not, because its dot is at 0;
  // "a.b.rightfontlibrary" matches on its last part only.
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == extension;
}

std::uint64_t count_font_files(const fs::path& folder) {
  // Folders are remembered by device and inode: a link back to a folder above is walked once.
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat st {};
  // The starting folder is recorded first, so a link back to it is not walked again. When stat
  // fails here, it is still listed once.
  if (::stat(folder.c_str(), &st) == 0) visited.emplace(st.st_dev, st.st_ino);
  std::vector<fs::path> pending{folder};
  std::uint64_t count = 0;
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened is skipped, and an iteration error stops only that folder,
    // keeping the count so far.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      // stat follows links, so a link to a folder is descended into and a link to a file is tested
      // as a font. An entry stat cannot read falls through to the font test.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (visited.emplace(st.st_dev, st.st_ino).second) pending.push_back(path);
      } else if (library::is_font_file(path)) {
        ++count;
      }
    }
  }
  return count;
}

std::vector<fs::path> list_rightfont_metadata(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Only the name is tested, so the entry may be of any kind; read_object later refuses anything
    // that is not a regular file.
    if (has_extension(it->path().filename().native(), kMetadataExtension)) out.push_back(it->path());
  }
  return out;
}

std::vector<RightFontLibrary> find_rightfont_libraries(const fs::path& folder) {
  std::vector<RightFontLibrary> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    if (!has_extension(name, kLibraryExtension)) continue;
    std::error_code kind_ec;
    // Only folders, or links to folders, count. An entry whose kind cannot be read is skipped.
    if (!fs::is_directory(path, kind_ec)) continue;
    // The name is made valid UTF-8. A missing fonts or metadata/fontlists subfolder counts as 0.
    RightFontLibrary library{.name = util::unicode::to_valid_utf8(stem_of(name)),
                             .path = util::path_text(path),
                             .fonts = count_font_files(path / "fonts"),
                             .collections = list_rightfont_metadata(path / "metadata" / "fontlists").size()};
    // A library with neither fonts nor lists is left out.
    if (library.fonts + library.collections > 0) out.push_back(std::move(library));
  }
  return out;
}

namespace {

// A member of a RightFont object that must be a string when present.
enum class Member { Absent, Text, Invalid };
// out is written only on Text, so the caller's value is kept on Absent or Invalid.
Member text_member(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return Member::Absent;
  if (!it->is_string()) return Member::Invalid;
  out = it->get<std::string>();
  return Member::Text;
}

std::optional<Json> read_object(const fs::path& file) {
  // Regular files only: a FIFO or a device among the metadata never blocks the import.
  auto text = util::read_regular_file(file, kMaxMetadataBytes);
  if (!text) return std::nullopt;
  auto parsed = util::json::parse_strict(*text);
  // A top level that is not an object, such as an array, counts as unreadable.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// An id that names a file inside metadata/fonts and nothing else.
bool safe_file_id(const std::string& id) {
  // Example: "Inter" passes while "../x" and "a/b" fail, so the joined path stays directly inside
  // metadata/fonts.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> read_font_meta(const fs::path& library, const std::string& id) {
  if (safe_file_id(id)) {
    if (auto meta = read_object(library / "metadata" / "fonts" / (id + "." + std::string(kMetadataExtension)))) {
      std::string family, family_name;
      Member a = text_member(*meta, "family", family);
      Member b = text_member(*meta, "familyName", family_name);
      // Both names at once, or one of the wrong type, make the file unreadable.
      if (a != Member::Invalid && b != Member::Invalid && !(a == Member::Text && b == Member::Text)) {
        // Example: {"familyName":"Inter"} gives "Inter", while {"family":""} falls through to the
        // id.
        std::string found = a == Member::Text ? family : family_name;
        if (!found.empty()) return found;
      }
    }
  }
  // Generated identifiers (UUID-like) say nothing about the family; other ids are names.
  if (id.empty() || (id.find('-') != std::string::npos && id.size() > 35)) return std::nullopt;
  return id;
}

std::vector<FontList> read_font_lists(const fs::path& library, const std::vector<fs::path>& list_files) {
  std::vector<FontList> out;
  for (const auto& file : list_files) {
    auto list = read_object(file);
    if (!list) continue;
    std::string name;
    // A list without a string name is skipped. A fonts member that is not a string list skips the
    // whole list, while a missing one leaves it empty.
    if (text_member(*list, "name", name) != Member::Text) continue;
    std::vector<std::string> ids;
    if (auto fonts = list->find("fonts"); fonts != list->end()) {
      auto read = util::json::read_string_list(*fonts);
      if (!read) continue;
      ids = std::move(*read);
    }
    FontList entry{.name = util::unicode::trim_white_space(name), .families = {}};
    // The name is trimmed before this test, so a name of only white space skips the list.
    if (entry.name.empty()) continue;
    for (const auto& id : ids)
      if (auto family = read_font_meta(library, id)) entry.families.push_back(std::move(*family));
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

std::optional<fs::path> home_folder() {
  // A non-empty HOME is used first; otherwise the password entry of the real user id is used.
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

bool same_name(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, so "Favorites" matches "FAVORITES" but other bytes, including
  // UTF-8 sequences, must be equal.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<RightFontLibrary> detect_rightfont_libraries() {
  auto home = home_folder();
  if (!home) return {};
  auto libraries = find_rightfont_libraries(*home / "RightFont" / "Libraries");
  // The sort compares names byte by byte and is stable, so equal names keep their listing order.
  std::stable_sort(libraries.begin(), libraries.end(),
                   [](const RightFontLibrary& a, const RightFontLibrary& b) { return a.name < b.name; });
  return libraries;
}

std::expected<ImportResult, std::string> import_rightfont_task(AppHandle& app, const std::vector<fs::path>& paths,
                                                               const BeforeScan& before_scan,
                                                               library::StagedTicket place) {
  auto db = app.state<db::Db>();
  auto& writer = library::writer_of(app);
  // Without a ticket from the caller, one is staged before any library is read, and every later
  // removal check uses it.
  if (!place) place = writer.stage();
  ImportResult result;
  for (const auto& path : paths) {
    const std::string name = util::last_component(path.native());
    std::error_code ec;
    // Each path must carry the extension and be a folder; the first that is not ends the import,
    // keeping the libraries already done.
    if (!has_extension(name, kLibraryExtension) || !fs::is_directory(path, ec))
      return std::unexpected(util::path_text(path) + " is not a RightFont library");

    const fs::path fonts = path / "fonts";
    // A library without a fonts folder is not registered, but its lists are still imported.
    if (fs::is_directory(fonts, ec)) {
      // The canonical path is what gets registered and scanned, so links in the path resolve to
      // one folder.
      const fs::path canonical = fs::canonical(fonts, ec);
      if (ec) return std::unexpected(util::os_error_text(ec));
      const std::string folder = util::path_text(canonical);
      const std::string display = util::unicode::to_valid_utf8(stem_of(name)) + " (RightFont)";
      // Registration and renaming run as one writer job, and its id is returned only when both
      // succeed.
      auto id = writer.run([&]() -> std::expected<std::int64_t, std::string> {
        auto made = db->register_folder(folder, db::kFolderUser);
        if (!made) return made;
        if (auto renamed = library::rename_item(*db, "folder", *made, display); !renamed)
          return std::unexpected(renamed.error());
        return made;
      });
      if (!id) return std::unexpected(id.error());
      if (before_scan) before_scan(*id, folder);
      library::scan_registered_folder(app, *id, canonical, "folder", place);
      result.folders.emplace_back(*id, folder);
    }

    // Taken once per library: a second list of one name in the same library makes a second
    // collection, while a later library finds both.
    auto lists = read_font_lists(path, list_rightfont_metadata(path / "metadata" / "fontlists"));
    // The collections change in the writer's queue, against the ones there then.
    auto linked_all = writer.run([&]() -> std::expected<void, std::string> {
      auto collections = library::list_groups(*db, "collection");
      if (!collections) return std::unexpected(collections.error());
      // A family removed since the import's place is not linked again.
      const std::set<std::string> removed = writer.removed_since(place.id());
      for (auto& list : lists) {
        // Families are compared through removal_key, not by their raw names.
        std::erase_if(list.families,
                      [&](const std::string& family) { return removed.contains(library::removal_key(family)); });
        auto match = std::find_if(collections->begin(), collections->end(),
                                  [&](const library::GroupSummary& g) { return same_name(g.name, list.name); });
        std::int64_t target;
        if (match != collections->end()) {
          // The first collection whose name matches ignoring ASCII case is used.
          target = match->id;
        } else {
          // The creation time comes from the system clock, not from any clock registered in the
          // handle.
          auto created = library::insert_group(*db, "collection", list.name, std::nullopt,
                                               platform::SystemClock().now_unix_seconds());
          if (!created) return std::unexpected(created.error());
          target = *created;
          // created counts only new collections, summed over all libraries.
          ++result.created;
        }
        // A link failure ends the job and the import; collections made earlier in the job stay.
        if (auto linked = library::link_families(*db, "collection", target, list.families, true); !linked)
          return std::unexpected(linked.error());
      }
      return {};
    });
    if (!linked_all) return std::unexpected(linked_all.error());
  }
  return result;
}

}  // namespace glyphbarn_lib::migrate
