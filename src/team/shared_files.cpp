/*
 * Keeps the on-disk side of a shared team library: names turned into file-name slugs, folders
 * opened by descriptor without following links below the root, files replaced through a temporary
 * file and a rename, and the exact text and strict parsing of group and licence records. open_root
 * yields the root descriptor, open works relative to an open folder, and open_shared_layout chains
 * them into the fixed folder tree. write_file_atomic depends on create_temporary_file for its
 * exclusive temporary name. read_files lists a folder first, then reads each *.json entry through
 * the given parser, dropping any that fail.
 */
#include "team/shared_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::team {

namespace fs = std::filesystem;
using util::json::Json;
using util::json::OJson;

// Traced: "  Hello, World!" gives "hello-world": the leading spaces set no dash while out is
// empty, ", " sets one that "W" then writes, and the final "!" sets one that nothing follows.
// Length is counted in characters, dashes included, not in bytes.
std::string file_slug(std::string_view name) {
  // Map, collapse the runs of "-" and cut, in one pass: a "-" is written only before the next
  // kept character, so none stands at either end and runs collapse.
  std::string out;
  std::size_t chars = 0;
  bool pending_dash = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto len = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < len && chars < kSlugLength;) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole character; an invalid byte sequence yields a negative c,
    // treated below like any separator.
    U8_NEXT(p, i, len, c);
    if (c < 0 || !util::unicode::is_alnum(static_cast<char32_t>(c))) {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) {
      out += '-';
      pending_dash = false;
      // E.g. 79 characters kept, then a separator and a letter: the dash becomes the 80th
      // character and the slug ends in "-".
      if (++chars == kSlugLength) break;  // a cut right after a "-" keeps it
    }
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++chars;
  }
  // An empty or all-separator name such as "!!!" leaves out empty.
  return out.empty() ? std::string("untitled") : out;
}

std::expected<SharedFolder, std::string> SharedFolder::open_root(const fs::path& root, bool create) {
  std::error_code ec;
  if (create) {
    fs::create_directories(root, ec);  // 0777 less the umask; an existing folder is fine
    if (ec) return std::unexpected(util::os_error_text(ec));
  }
  // Links in the root path are resolved once here; every later open is relative to the descriptor,
  // so a later change to what the path names does not move where writes go.
  const fs::path real = fs::canonical(root, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  util::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(util::os_error_text(errno));
  return SharedFolder(std::move(fd), "");
}

std::expected<SharedFolder, std::string> SharedFolder::open(std::string_view name, bool create) const {
  const std::string entry(name);
  // Only for messages and relative(): "" and "fonts" give "fonts", then "fonts" and "inter" give
  // "fonts/inter".
  std::string relative = relative_.empty() ? entry : relative_ + "/" + entry;
  // An existing entry is accepted here; the openat below then fails with ENOTDIR if it is not a
  // folder.
  if (create && ::mkdirat(fd(), entry.c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(util::os_error_text(errno));
  util::UniqueFd sub(::openat(fd(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.get() < 0) {
    const int error = errno;
    struct stat st {};
    // ELOOP or ENOTDIR alone does not tell a link from a plain file, so the entry is checked
    // without following it before the link message is chosen.
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return std::unexpected("shared library folder " + relative + " is a link");
    return std::unexpected(util::os_error_text(error));
  }
  return SharedFolder(std::move(sub), std::move(relative));
}

// The metadata folder is opened before its three subfolders; the first failure is returned and the
// folders already opened close with their UniqueFd.
std::expected<SharedLayout, std::string> open_shared_layout(const fs::path& root) {
  auto top = SharedFolder::open_root(root, true);
  if (!top) return std::unexpected(top.error());
  auto fonts = top->open(kFontsFolder, true);
  if (!fonts) return std::unexpected(fonts.error());
  auto metadata = top->open(kMetadataFolder, true);
  if (!metadata) return std::unexpected(metadata.error());
  auto collections = metadata->open(kCollectionsFolder, true);
  if (!collections) return std::unexpected(collections.error());
  auto tags = metadata->open(kTagsFolder, true);
  if (!tags) return std::unexpected(tags.error());
  auto licenses = metadata->open(kLicensesFolder, true);
  if (!licenses) return std::unexpected(licenses.error());
  return SharedLayout{std::move(*top),         std::move(*fonts), std::move(*metadata),
                      std::move(*collections), std::move(*tags),  std::move(*licenses)};
}

// The opened layout is discarded, its descriptors closing on return.
std::expected<void, std::string> ensure_shared_layout(const fs::path& root) {
  auto layout = open_shared_layout(root);
  if (!layout) return std::unexpected(layout.error());
  return {};
}

std::expected<TemporaryFile, std::string> create_temporary_file(const SharedFolder& folder,
                                                                std::string_view target_name, std::string_view kind) {
  // One generator per thread, seeded once, so concurrent writers share no state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // O_EXCL turns a name collision into EEXIST, which tries a new name; after 16 collisions
  // EEXIST's text is the error.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".";
    name += target_name;
    name += '.';
    name += kind;
    name += '-';
    // sizeof - 1 leaves out the terminating NUL, so each character is one of 36.
    for (int i = 0; i < 12; ++i) name += kChars[random() % (sizeof(kChars) - 1)];
    // 0666 here: the umask takes away what the user wants taken away.
    int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile{std::move(name), util::UniqueFd(fd)};
    if (errno != EEXIST) return std::unexpected(util::os_error_text(errno));
  }
  return std::unexpected(util::os_error_text(EEXIST));
}

std::expected<void, std::string> write_file_atomic(const SharedFolder& folder, std::string_view name,
                                                   std::string_view bytes, util::Env& env) {
  // The name must be one component of this folder; a "/" would reach past the folder descriptor
  // into another folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected("not a file name: " + util::unicode::to_valid_utf8(name));
  const std::string target(name);

  // Never "*.json", so that no reader takes a half-written file for a group or licence file.
  auto temporary = create_temporary_file(folder, name, "tmp");
  if (!temporary) return std::unexpected(temporary.error());
  const std::string& temp = temporary->name;

  // On the disk before the rename shows it: after a power loss a reader finds the old file or
  // the whole new one, never an empty one.
  int error = util::write_all(temporary->fd.get(), bytes);
  if (error == 0) error = env.sync_descriptor(temporary->fd.get());
  // A close failure counts only when nothing failed before it.
  if (temporary->fd.reset() != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(folder.fd(), temp.c_str(), folder.fd(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return std::unexpected(util::os_error_text(error));
  }
  (void)env.sync_descriptor(folder.fd());  // the rename itself
  return {};
}

std::string group_file_text(const GroupFile& file) {
  OJson o = OJson::object();
  o["format"] = file.format;
  o["name"] = file.name;
  // null is written for a collection so the key is always present.
  o["color"] = file.color ? OJson(*file.color) : OJson(nullptr);
  o["families"] = file.families;
  return util::json::dump(o, 2);
}

std::string license_file_text(const LicenseFile& file) {
  OJson o = OJson::object();
  o["format"] = file.format;
  o["family"] = file.family;
  o["license"] = library::license_json(file.license);
  return util::json::dump(o, 2);
}

namespace {

std::expected<std::uint32_t, std::string> read_format(const Json& v) {
  // Integer form only: 1.0, -1 and 2^32 are refused.
  if (v.is_number_unsigned() || v.is_number_integer()) {
    auto n = util::json::read_i64(v);
    if (n && *n >= 0 && *n <= 0xFFFF'FFFF) return static_cast<std::uint32_t>(*n);
  }
  return std::unexpected("format: expected an unsigned 32-bit integer, found " + util::json::describe(v));
}

std::expected<std::string, std::string> read_text(const Json& v, std::string_view key) {
  if (!v.is_string())
    return std::unexpected(std::string(key) + ": expected a string, found " + util::json::describe(v));
  return v.get<std::string>();
}

// The record's values in field order, from either form. Required fields must be present.
std::expected<std::vector<std::optional<Json>>, std::string> fields_of(const Json& v,
                                                                       const std::vector<std::string_view>& fields,
                                                                       const std::vector<bool>& required) {
  // Slots start empty; in the object form an absent key leaves its slot empty.
  std::vector<std::optional<Json>> out(fields.size());
  if (v.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto it = v.find(std::string(fields[i])); it != v.end()) out[i] = *it;
  } else if (v.is_array()) {
    // E.g. a group's 3-element array gives "invalid length 3, expected 4 elements". In this form
    // every slot is filled, a JSON null included.
    if (v.size() != fields.size())
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                             std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = v[i];
  } else {
    return std::unexpected("expected an object or an array, found " + util::json::describe(v));
  }
  // Applied after either form; the parsers then dereference only required slots without checking.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (required[i] && !out[i]) return std::unexpected("missing field `" + std::string(fields[i]) + "`");
  return out;
}

}  // namespace

std::expected<GroupFile, std::string> parse_group_file(std::string_view text) {
  auto parsed = util::json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = fields_of(*parsed, {"format", "name", "color", "families"}, {true, true, false, true});
  if (!fields) return std::unexpected(fields.error());
  GroupFile file;
  auto format = read_format(*(*fields)[0]);
  if (!format) return std::unexpected(format.error());
  file.format = *format;
  auto name = read_text(*(*fields)[1], "name");
  if (!name) return std::unexpected(name.error());
  file.name = std::move(*name);
  // An absent or null colour leaves color empty; any other non-string is an error.
  if (const auto& color = (*fields)[2]; color && !color->is_null()) {
    auto text = read_text(*color, "color");
    if (!text) return std::unexpected(text.error());
    file.color = std::move(*text);
  }
  auto families = util::json::read_string_list(*(*fields)[3]);
  if (!families) return std::unexpected("families: " + families.error());
  file.families = std::move(*families);
  return file;
}

std::expected<LicenseFile, std::string> parse_license_file(std::string_view text) {
  auto parsed = util::json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = fields_of(*parsed, {"format", "family", "license"}, {true, true, true});
  if (!fields) return std::unexpected(fields.error());
  LicenseFile file;
  auto format = read_format(*(*fields)[0]);
  if (!format) return std::unexpected(format.error());
  file.format = *format;
  auto family = read_text(*(*fields)[1], "family");
  if (!family) return std::unexpected(family.error());
  file.family = std::move(*family);
  auto license = library::license_from_json(*(*fields)[2]);
  if (!license) return std::unexpected("license: " + license.error());
  file.license = std::move(*license);
  return file;
}

bool is_metadata_file_name(std::string_view name) {
  // rfind takes the last dot: "a.b.json" matches, ".json" (dot at 0) and "a.JSON" do not.
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

namespace {

template <class Record, class Parse>
std::vector<Record> read_files(int folder, Parse parse) {
  std::vector<Record> out;
  // The folder descriptor must stay open for the reads that follow, so the listing uses a copy.
  const int listing = ::dup(folder);  // closedir closes the descriptor it lists
  if (listing < 0) return out;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return out;
  }
  ::rewinddir(dir);
  // Names are gathered and the listing closed before any file is read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (is_metadata_file_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const auto& name : names) {
    // Regular files only, capped, never through a link: a FIFO, a device, a giant or a link to
    // a file elsewhere planted in the folder is skipped at once instead of blocking, filling
    // the memory of the thread that syncs or reading what lies outside the shared folder.
    auto text = util::read_regular_file_at(folder, name, kMaxMetadataFileBytes);
    if (!text) continue;
    // A text that fails to parse is dropped without a message.
    if (auto record = parse(*text)) out.push_back(std::move(*record));
  }
  return out;
}

template <class Record, class Parse>
std::vector<Record> read_files(const fs::path& folder, Parse parse) {
  // Unlike SharedFolder, this opens the path with links followed; the descriptor closes when the
  // records are returned.
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  return read_files<Record>(fd.get(), parse);
}

}  // namespace

std::vector<GroupFile> read_group_files(const fs::path& folder) {
  return read_files<GroupFile>(folder, parse_group_file);
}

std::vector<LicenseFile> read_license_files(const fs::path& folder) {
  return read_files<LicenseFile>(folder, parse_license_file);
}

// Reuses the already open descriptor, so the read stays inside the folder opened by the layout.
std::vector<GroupFile> read_group_files(const SharedFolder& folder) {
  return read_files<GroupFile>(folder.fd(), parse_group_file);
}

std::vector<LicenseFile> read_license_files(const SharedFolder& folder) {
  return read_files<LicenseFile>(folder.fd(), parse_license_file);
}

}  // namespace glyphbarn_lib::team
