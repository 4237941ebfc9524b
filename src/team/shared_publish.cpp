#include "team/shared_publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>
#include <system_error>

#include "db/db.h"
#include "library/family_list.h"
#include "library/groups.h"
#include "library/license.h"
#include "platform/clock.h"
#include "team/shared_files.h"
#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::team {

namespace fs = std::filesystem;

util::json::OJson publish_result_json(const PublishResult& result) {
  util::json::OJson o = util::json::OJson::object();
  o["collections"] = result.collections;
  o["tags"] = result.tags;
  o["licenses"] = result.licenses;
  return o;
}

std::expected<std::string, std::string> find_shared_library(db::Db& db, std::int64_t folder_id) {
  auto folders = db.list_folders(db::kFolderShared);
  if (!folders) return std::unexpected(folders.error());
  for (const auto& folder : *folders)
    if (folder.id == folder_id) return folder.path;
  return std::unexpected(std::string("shared library not found"));
}

namespace {

constexpr std::string_view kGroupKinds[] = {"collection", "tag"};

// Publishing into the layout opened once for the whole command.
std::expected<PublishResult, std::string> publish_into(db::Db& db, std::int64_t folder_id, const SharedLayout& layout,
                                                       const std::vector<std::string>& also_present, util::Env& env) {
  library::Filter filter;
  filter.view = "folder";
  filter.id = folder_id;
  auto families = library::query_families(db, filter, platform::SystemClock().now_unix_seconds());
  if (!families) return std::unexpected(families.error());
  std::set<std::string> present;
  for (const auto& family : *families) present.insert(util::unicode::lower_full(family.name));
  for (const auto& name : also_present) present.insert(util::unicode::lower_full(name));

  PublishResult result;
  for (const auto kind : kGroupKinds) {
    const SharedFolder& folder = kind == "tag" ? layout.tags : layout.collections;
    auto groups = library::list_groups(db, kind);
    if (!groups) return std::unexpected(groups.error());
    for (const auto& group : *groups) {
      auto members = library::group_families(db, kind, group.id);
      if (!members) return std::unexpected(members.error());
      bool shared = std::any_of(members->begin(), members->end(), [&](const std::string& family) {
        return present.contains(util::unicode::lower_full(family));
      });
      if (!shared) continue;
      GroupFile file{.format = kFormat,
                     .name = group.name,
                     .color = kind == "tag" ? group.color : std::nullopt,
                     .families = std::move(*members)};
      auto written = write_file_atomic(folder, file_slug(group.name) + ".json", group_file_text(file), env);
      if (!written) return std::unexpected(written.error());
      ++(kind == "tag" ? result.tags : result.collections);
    }
  }

  // Read at once: one read, not one a family while the files are written.
  auto records = library::load_license_records(db);
  if (!records) return std::unexpected(records.error());
  for (const auto& name : present) {
    auto record = records->find(db::ascii_lower(name));  // stored as SQLite's lower() gives it
    if (record == records->end()) continue;
    LicenseFile file{.format = kFormat, .family = name, .license = record->second};
    auto written = write_file_atomic(layout.licenses, file_slug(name) + ".json", license_file_text(file), env);
    if (!written) return std::unexpected(written.error());
    ++result.licenses;
  }
  return result;
}

}  // namespace

std::expected<PublishResult, std::string> publish_shared_metadata(db::Db& db, std::int64_t folder_id,
                                                                  const fs::path& root,
                                                                  const std::vector<std::string>& also_present,
                                                                  util::Env& env) {
  auto layout = open_shared_layout(root);
  if (!layout) return std::unexpected(layout.error());
  return publish_into(db, folder_id, *layout, also_present, env);
}

namespace {

bool copy_bytes(int from, int to) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (util::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))) != 0) return false;
  }
}

bool name_taken(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves `temp` to `target` in `folder` unless something is there: 0, EEXIST, or another errno.
int move_in_without_replacing(int folder, const std::string& temp, const std::string& target) {
  if (::renameat2(folder, temp.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return e;
  // File systems without the flag: a hard link never replaces either.
  if (::linkat(folder, temp.c_str(), folder, target.c_str(), 0) == 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return 0;
  }
  e = errno;
  if (e == EEXIST) return e;
  // Neither is offered (some network and removable file systems): a plain rename after one more
  // look, so a copy is still possible there; the file moved in is always whole.
  if (name_taken(folder, target)) return EEXIST;
  return ::renameat(folder, temp.c_str(), folder, target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::expected<bool, std::string> copy_file_no_replace(const fs::path& source, const SharedFolder& folder,
                                                      const std::string& name) {
  if (name_taken(folder.fd(), name)) return false;

  util::UniqueFd from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (from.get() < 0) return std::unexpected(util::os_error_text(errno));
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return std::unexpected(util::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));

  auto temporary = create_temporary_file(folder, name, "part");
  if (!temporary) return std::unexpected(temporary.error());
  const std::string& temp = temporary->name;
  util::UniqueFd& to = temporary->fd;

  // On the disk before its name shows it to the other installations.
  int error = 0;
  if (!copy_bytes(from.get(), to.get())) error = errno;
  if (error == 0 && ::fsync(to.get()) != 0) error = errno;
  if (to.reset() != 0 && error == 0) error = errno;
  if (error == 0) error = move_in_without_replacing(folder.fd(), temp, name);
  if (error != 0) {
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    if (error == EEXIST) return false;
    return std::unexpected(util::os_error_text(error));
  }
  (void)::fsync(folder.fd());  // the new name itself, as util::atomic_write does
  return true;
}

std::expected<std::uint64_t, std::string> copy_to_shared(db::Db& db, std::int64_t folder_id,
                                                         const std::vector<std::string>& families) {
  auto root = find_shared_library(db, folder_id);
  if (!root) return std::unexpected(root.error());
  // Opened once: every copy and the publish go to these folders, whatever changes meanwhile.
  auto layout = open_shared_layout(*root);
  if (!layout) return std::unexpected(layout.error());

  std::uint64_t copied = 0;
  // The watcher tells the database about the copied files only later: for this publish, a
  // family whose files are now in the shared folder counts as present already.
  std::vector<std::string> now_present;
  // Read at once: one pass over the library, not one a family while the copies hold the rest.
  auto files = db.each_family_paths(families);
  if (!files) return std::unexpected(files.error());
  for (std::size_t i = 0; i < families.size(); ++i) {
    const std::string& family = families[i];
    auto folder = layout->fonts.open(file_slug(family), true);
    if (!folder) return std::unexpected(folder.error());
    bool there = false;
    for (const auto& [path, active] : (*files)[i]) {
      const std::string name = util::last_component(path);
      if (name.empty() || name == "." || name == "..") continue;
      auto done = copy_file_no_replace(path, *folder, name);
      if (!done) continue;  // a failed copy is passed over
      there = true;
      if (*done) ++copied;
    }
    if (there) now_present.push_back(family);
  }

  auto published = publish_into(db, folder_id, *layout, now_present, platform::system_env());
  if (!published) return std::unexpected(published.error());
  return copied;
}

}  // namespace glyphbarn_lib::team
