#include "team/shared_sync.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "library/groups.h"
#include "library/license.h"
#include "library/writer.h"
#include "platform/clock.h"
#include "team/shared_files.h"
#include "util/unicode.h"

namespace glyphbarn_lib::team {

namespace fs = std::filesystem;

namespace {

bool ascii_letters_equal(char a, char b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// Same length in bytes; equal bytes with the ASCII letters A-Z and a-z taken as equal.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), ascii_letters_equal);
}

// The names a group file links: 1 to 299 bytes each, at most 10,000, in file order; those of
// families removed since the sync's place are left out.
std::vector<std::string> names_to_link(const std::vector<std::string>& families, const std::set<std::string>& removed) {
  std::vector<std::string> names;
  for (const auto& family : families) {
    if (names.size() == kMaxFamiliesPerGroup) break;
    if (!family.empty() && family.size() <= kMaxFamilyNameBytes && !removed.contains(library::removal_key(family)))
      names.push_back(family);
  }
  return names;
}

// The metadata folder `name`, when it is there and no link (others write the shared folder: a
// link may lead to anyone's files). None when it cannot be opened, as a folder that cannot be
// listed holds no files.
std::optional<SharedFolder> metadata_folder(const std::optional<SharedFolder>& metadata, std::string_view name) {
  if (!metadata) return std::nullopt;
  auto folder = metadata->open(name, false);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// What a sync reads of the shared folder, before it merges.
struct SharedFiles {
  std::vector<GroupFile> collections, tags;
  std::vector<LicenseFile> licenses;
};

SharedFiles read_shared_files(const fs::path& root) {
  std::optional<SharedFolder> metadata;
  if (auto top = SharedFolder::open_root(root, false))
    if (auto opened = top->open(kMetadataFolder, false)) metadata = std::move(*opened);
  SharedFiles files;
  if (auto folder = metadata_folder(metadata, kCollectionsFolder)) files.collections = read_group_files(*folder);
  if (auto folder = metadata_folder(metadata, kTagsFolder)) files.tags = read_group_files(*folder);
  if (auto folder = metadata_folder(metadata, kLicensesFolder)) files.licenses = read_license_files(*folder);
  return files;
}

// In the writer's queue: the existing groups are read in the body that adds to them.
std::expected<std::uint32_t, std::string> apply_group_files(db::Db& db, std::string_view kind,
                                                            const std::vector<GroupFile>& files,
                                                            const std::set<std::string>& removed) {
  auto groups = library::list_groups(db, kind);
  if (!groups) return std::unexpected(groups.error());
  std::uint32_t applied = 0;
  for (const auto& file : files) {
    if (file.format >= kFirstUnknownFormat) continue;
    // Stored names are trimmed: an untrimmed name would never match its own group, and every
    // rescan would add one more.
    const std::string name = util::unicode::trim_white_space(file.name);
    auto match = std::find_if(groups->begin(), groups->end(),
                              [&](const library::GroupSummary& g) { return same_name(g.name, name); });
    std::int64_t id;
    if (match != groups->end()) {
      id = match->id;
    } else {
      std::optional<std::string> color;
      if (kind == "tag") color = file.color.value_or(library::kDefaultTagColor);
      auto created = library::insert_group(db, kind, name, color, platform::SystemClock().now_unix_seconds());
      if (!created) return std::unexpected(created.error());
      id = *created;
      // A second file of the same name in this sync finds the group just made.
      groups->push_back(library::GroupSummary{.id = id, .name = name, .color = color, .count = 0});
    }
    if (auto linked = library::link_families(db, kind, id, names_to_link(file.families, removed), true); !linked)
      return std::unexpected(linked.error());
    ++applied;
  }
  return applied;
}

std::expected<SyncCounts, std::string> merge_shared_files(db::Db& db, const SharedFiles& files,
                                                          const std::set<std::string>& removed) {
  SyncCounts counts;
  auto collections = apply_group_files(db, "collection", files.collections, removed);
  if (!collections) return std::unexpected(collections.error());
  counts.collections = *collections;
  auto tags = apply_group_files(db, "tag", files.tags, removed);
  if (!tags) return std::unexpected(tags.error());
  counts.tags = *tags;
  for (const auto& file : files.licenses) {
    if (file.format >= kFirstUnknownFormat) continue;
    auto info = library::load_license_info(db, file.family);
    if (!info) return std::unexpected(info.error());
    if (info->record) continue;  // a local record is never replaced
    if (auto stored = library::store_license(db, file.family, file.license); !stored)
      return std::unexpected(stored.error());
    ++counts.licenses;
  }
  return counts;
}

// Held while one sync of the folder at `root` runs: a second waits, then reads the files afresh.
std::unique_lock<std::mutex> hold_folder(const fs::path& root) {
  static std::mutex registry;
  static std::map<std::string, std::unique_ptr<std::mutex>> held;
  std::mutex* mine;
  {
    std::lock_guard lock(registry);
    auto& slot = held[root.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    mine = slot.get();
  }
  return std::unique_lock(*mine);
}

}  // namespace

std::expected<SyncCounts, std::string> sync_shared_library(db::Db& db, library::Writer& writer, const fs::path& root,
                                                           std::uint64_t ticket) {
  const auto held = hold_folder(root);
  const SharedFiles files = read_shared_files(root);
  return writer.run([&] { return merge_shared_files(db, files, writer.removed_since(ticket)); });
}

}  // namespace glyphbarn_lib::team
