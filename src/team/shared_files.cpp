#include "team/shared_files.h"

#include <fcntl.h>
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
    U8_NEXT(p, i, len, c);
    if (c < 0 || !util::unicode::is_alnum(static_cast<char32_t>(c))) {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) {
      out += '-';
      pending_dash = false;
      if (++chars == kSlugLength) break;  // a cut right after a "-" keeps it
    }
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++chars;
  }
  return out.empty() ? std::string("untitled") : out;
}

namespace {

// A name for the temporary file of one write: hidden, unique to the write, not "*.json".
std::string temporary_name(std::string_view target_name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".";
  name += target_name;
  name += ".tmp-";
  for (int i = 0; i < 12; ++i) name += kChars[random() % (sizeof(kChars) - 1)];
  return name;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes) {
  const std::string name = util::last_component(target.native());
  if (name.empty() || name == "." || name == "..")
    return std::unexpected("not a file path: " + util::path_text(target));
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = (dir / temporary_name(name)).native();
    // 0666 here: the umask takes away what the user wants taken away.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(util::os_error_text(errno));
  }
  if (fd < 0) return std::unexpected(util::os_error_text(EEXIST));

  int error = util::write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(util::os_error_text(error));
  }
  return {};
}

std::expected<void, std::string> ensure_shared_layout(const fs::path& root) {
  const fs::path meta = root / kMetadataFolder;
  for (const fs::path& folder :
       {root / kFontsFolder, meta / kCollectionsFolder, meta / kTagsFolder, meta / kLicensesFolder}) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // 0777 less the umask
    if (ec) return std::unexpected(util::os_error_text(ec));
  }
  return {};
}

std::string group_file_text(const GroupFile& file) {
  OJson o = OJson::object();
  o["format"] = file.format;
  o["name"] = file.name;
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
  std::vector<std::optional<Json>> out(fields.size());
  if (v.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto it = v.find(std::string(fields[i])); it != v.end()) out[i] = *it;
  } else if (v.is_array()) {
    if (v.size() != fields.size())
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                             std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = v[i];
  } else {
    return std::unexpected("expected an object or an array, found " + util::json::describe(v));
  }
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
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

namespace {

template <class Record, class Parse>
std::vector<Record> read_files(const fs::path& folder, Parse parse) {
  std::vector<Record> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_metadata_file_name(path.filename().native())) continue;
    // Regular files only, capped: a FIFO, a device or a giant planted in the folder is skipped
    // at once instead of blocking or filling the memory of the thread that syncs.
    auto text = util::read_regular_file(path, kMaxMetadataFileBytes);
    if (!text) continue;
    if (auto record = parse(*text)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

std::vector<GroupFile> read_group_files(const fs::path& folder) {
  return read_files<GroupFile>(folder, parse_group_file);
}

std::vector<LicenseFile> read_license_files(const fs::path& folder) {
  return read_files<LicenseFile>(folder, parse_license_file);
}

}  // namespace glyphbarn_lib::team
