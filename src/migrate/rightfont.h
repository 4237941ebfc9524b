#pragma once
// Libraries of the RightFont application, taken into the library without copying anything:
// each library's font folder becomes a folder browsed in place, and each of its font lists a
// collection of the families of its fonts. RightFont's files are only read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/command_args.h"
#include "library/writer.h"
#include "util/json.h"

namespace glyphbarn_lib::migrate {

// One library found in RightFont's libraries folder.
struct RightFontLibrary {
  std::string name;  // folder name without its last extension
  std::string path;
  std::uint64_t fonts = 0;        // font files under fonts/, at any depth
  std::uint64_t collections = 0;  // font-list files in metadata/fontlists
  bool operator==(const RightFontLibrary&) const = default;
};

util::json::OJson rightfont_library_json(const RightFontLibrary& library);

// Font-list and metadata files are read whole up to this size.
inline constexpr std::uint64_t kMaxMetadataBytes = 16 * 1024 * 1024;

// Whether a file name has exactly this extension (the text after its last '.', letter case
// counting; a name whose only '.' is its first character has none).
bool has_extension(std::string_view name, std::string_view extension);

// The libraries among the entries of `folder` (folders named *.rightfontlibrary that hold font
// files or font lists), in listing order.
std::vector<RightFontLibrary> find_rightfont_libraries(const std::filesystem::path& folder);

// Font files in `folder` and every folder below it, links followed; each folder is counted once,
// so a loop of links ends.
std::uint64_t count_font_files(const std::filesystem::path& folder);

// The *.rightfontmetadata entries of `folder`, in listing order; none when it cannot be listed.
std::vector<std::filesystem::path> list_rightfont_metadata(const std::filesystem::path& folder);

struct FontList {
  std::string name;  // trimmed, never empty
  std::vector<std::string> families;
};

// The usable font lists among `list_files`, with the families of their fonts.
std::vector<FontList> read_font_lists(const std::filesystem::path& library,
                                      const std::vector<std::filesystem::path>& list_files);

// The family of one font id, from the library's metadata/fonts/<id>.rightfontmetadata; without a
// usable file, the id itself, unless it looks like a generated identifier (a '-' and more than
// 35 bytes). An id that could leave the metadata folder has no file.
std::optional<std::string> read_font_meta(const std::filesystem::path& library, const std::string& id);

// The libraries in the home folder's RightFont/Libraries, sorted by name; [] without a home
// folder or that folder.
std::vector<RightFontLibrary> detect_rightfont_libraries();

struct ImportResult {
  std::vector<std::pair<std::int64_t, std::string>> folders;  // registered: id, path
  std::uint64_t created = 0;                                  // collections created
};

// Called with each font folder after it is registered and before its first scan.
using BeforeScan = std::function<void(std::int64_t id, const std::string& path)>;

// The import of each library in order, on the calling thread. The first failure ends it with
// its text, keeping what was done before. Its scans and links hold one place among the writes:
// `place` (the ticket of the command that asked), else one opened when it begins; a family
// removed since is neither scanned in nor linked.
std::expected<ImportResult, std::string> import_rightfont_task(AppHandle& app,
                                                               const std::vector<std::filesystem::path>& paths,
                                                               const BeforeScan& before_scan = {},
                                                               library::StagedTicket place = {});

}  // namespace glyphbarn_lib::migrate
