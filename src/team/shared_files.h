#pragma once
// The files of a shared team library: its folder layout, the group and licence files kept in its
// hidden ".glyphbarn" folder (their names, their exact text, their strict reader), and the
// one-step replacement of a file that other installations may read at any moment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/license.h"
#include "platform/system_env.h"
#include "util/env.h"
#include "util/files.h"

namespace glyphbarn_lib::team {

// Layout below the root of a shared library.
inline constexpr std::string_view kFontsFolder = "fonts";
inline constexpr std::string_view kMetadataFolder = ".glyphbarn";
inline constexpr std::string_view kCollectionsFolder = "collections";
inline constexpr std::string_view kTagsFolder = "tags";
inline constexpr std::string_view kLicensesFolder = "licenses";

// The format this program writes; a file of format kFirstUnknownFormat or later is skipped.
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::uint32_t kFirstUnknownFormat = 2;

// Limits that protect an installation from another's files.
inline constexpr std::uint64_t kMaxMetadataFileBytes = 4'194'303;  // 4 MiB and more is skipped
inline constexpr std::size_t kMaxFamilyNameBytes = 299;
inline constexpr std::size_t kMaxFamiliesPerGroup = 10'000;

// Slugs are cut after this many characters.
inline constexpr std::size_t kSlugLength = 80;

// One published collection or tag.
struct GroupFile {
  std::uint32_t format = kFormat;
  std::string name;
  std::optional<std::string> color;  // a tag's colour; none for a collection
  std::vector<std::string> families;
  bool operator==(const GroupFile&) const = default;
};

// One published licence record.
struct LicenseFile {
  std::uint32_t format = kFormat;
  std::string family;  // lower-cased
  library::License license;
  bool operator==(const LicenseFile&) const = default;
};

// The file-name form of a group or family name: alphanumeric characters kept (A-Z lowered, other
// letters keep their case), every run of other characters one "-", none at either end, at most
// 80 characters; "untitled" when nothing is left.
std::string file_slug(std::string_view name);

// One folder of a shared library, open by descriptor. Others write the shared folder, so below
// its root no link is followed: whatever they plant there, what is written through a
// SharedFolder lands inside the shared folder.
class SharedFolder {
 public:
  // The root, resolved once to its real path (the root itself may be a link). With `create`, a
  // missing root is made with its missing parents (0777 less the umask). The I/O error's text.
  static std::expected<SharedFolder, std::string> open_root(const std::filesystem::path& root, bool create);

  // The folder `name` (one component) in this one, made (0777 less the umask) when missing and
  // `create`. A link there is refused: "shared library folder <path below the root> is a link".
  std::expected<SharedFolder, std::string> open(std::string_view name, bool create) const;

  int fd() const { return fd_.get(); }
  // Below the root ("fonts/inter"); empty for the root.
  const std::string& relative() const { return relative_; }

 private:
  SharedFolder(util::UniqueFd fd, std::string relative) : fd_(std::move(fd)), relative_(std::move(relative)) {}
  util::UniqueFd fd_;
  std::string relative_;
};

// The folders of the layout, open.
struct SharedLayout {
  SharedFolder root, fonts, metadata, collections, tags, licenses;
};

// Creates fonts/, .glyphbarn/collections, .glyphbarn/tags and .glyphbarn/licenses under `root`
// (0777 less the umask) and opens them; folders that exist are fine, links are refused. The
// first failure's text.
std::expected<SharedLayout, std::string> open_shared_layout(const std::filesystem::path& root);
std::expected<void, std::string> ensure_shared_layout(const std::filesystem::path& root);

// A new hidden temporary file in `folder` for one write of `target_name`, named "." + target + "." +
// `kind` + "-" + 12 random characters, created exclusively with 0666 less the umask, never through a
// link. The error is the I/O error's text.
struct TemporaryFile {
  std::string name;
  util::UniqueFd fd;
};
std::expected<TemporaryFile, std::string> create_temporary_file(const SharedFolder& folder,
                                                                std::string_view target_name, std::string_view kind);

// Replaces the file `name` of `folder` in one step: the bytes go to a hidden temporary file of a
// name unique to this write (never ending in ".json"), created with 0666 less the umask and
// flushed to the disk, which is then renamed over the target; the folder is flushed after (a
// folder that cannot be flushed is no failure, as in util::atomic_write). A failed write removes
// its temporary file. The error is the I/O error's text.
// The flushes go through `env`.
std::expected<void, std::string> write_file_atomic(const SharedFolder& folder, std::string_view name,
                                                   std::string_view bytes, util::Env& env = platform::system_env());

// The exact texts of the files (pretty JSON, no final line break).
std::string group_file_text(const GroupFile& file);
std::string license_file_text(const LicenseFile& file);

// Strict readers of one file's text: an object (keys in any order, each once, others ignored) or
// an array of exactly the record's values in order. The error describes what was wrong.
std::expected<GroupFile, std::string> parse_group_file(std::string_view text);
std::expected<LicenseFile, std::string> parse_license_file(std::string_view text);

// Whether a file name has the extension "json" exactly (".json" alone has none).
bool is_metadata_file_name(std::string_view name);

// The valid files of one metadata folder, in listing order. Entries that are not regular files
// named *.json (links included), of 4 MiB or more, unreadable or invalid are skipped silently; a
// folder that cannot be listed gives none.
std::vector<GroupFile> read_group_files(const std::filesystem::path& folder);
std::vector<LicenseFile> read_license_files(const std::filesystem::path& folder);
std::vector<GroupFile> read_group_files(const SharedFolder& folder);
std::vector<LicenseFile> read_license_files(const SharedFolder& folder);

}  // namespace glyphbarn_lib::team
