#include "library/folder_walk.h"

#include <tbb/parallel_for.h>

#include <cerrno>
#include <vector>

#include "util/files.h"
#include "util/unicode.h"

namespace glyphbarn_lib::library {

namespace {

using Kind = util::FileStat::Kind;

// Whether an error says the entry is gone (rather than that it could not be read).
bool is_gone(int error) { return error == ENOENT || error == ENOTDIR; }

// The entry's metadata with its link followed; with `inside` set, a link whose real path leads
// out of that folder is treated as gone (ENOENT). Entries that are no link cost no more than a
// plain stat either way.
std::expected<util::FileStat, int> look_at(util::Env& env, const std::string& path, const std::string& inside) {
  if (inside.empty()) return env.stat(path);
  auto own = env.stat(path, false);
  if (!own || own->kind != Kind::Link) return own;
  auto real = env.real_path(path);
  if (!real) return std::unexpected(real.error());
  if (!util::path_within(*real, inside)) return std::unexpected(ENOENT);
  return env.stat(path);
}

// Folders with at least this many entries are looked at in parallel.
constexpr std::size_t kParallelLooks = 64;

struct Entry {
  std::string name;
  bool may_be_folder;
};

}  // namespace

int walk_folder(util::Env& env, const std::string& folder, const WalkRules& rules, VisitedFolders& visited,
                WalkCounts& counts, const std::function<void(std::string&& path, const util::FileStat&)>& file) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  // The listing is taken whole before anything below it is opened, so one folder is open at a
  // time however deep the tree.
  std::vector<Entry> entries;
  const int listed = env.list_folder(folder, [&](const util::FolderEntry& e) {
    if (e.name.starts_with('.')) return;  // hidden entries
    if (rules.skip_invalid_utf8 && !util::unicode::is_valid_utf8(e.name)) {
      if (counts.invalid_names++ == 0) counts.first_invalid = util::path_text(prefix + std::string(e.name));
      return;
    }
    const bool may_be_folder = !e.kind_known || e.kind_hint == Kind::Folder || e.kind_hint == Kind::Link;
    if (!may_be_folder && !rules.wanted(e.name)) return;
    entries.push_back({std::string(e.name), may_be_folder});
  });
  // Every entry is looked at before any is handled: those of a large folder on the
  // data-parallel pool (a look is a system call, and the rescan of a library of 50,000 unchanged
  // files is little else), those of a small one in order.
  std::vector<std::expected<util::FileStat, int>> looks(entries.size());
  auto look = [&](std::size_t i) {
    looks[i] = look_at(env, prefix + entries[i].name, rules.inside);  // a link's kind and size are its target's
  };
  if (entries.size() >= kParallelLooks)
    tbb::parallel_for(std::size_t{0}, entries.size(), look);
  else
    for (std::size_t i = 0; i < entries.size(); ++i) look(i);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::string path = prefix + e.name;
    auto& st = looks[i];
    if (!st) {
      // A dangling link is gone; a link loop (ELOOP) never held anything.
      if (!is_gone(st.error()) && st.error() != ELOOP) counts.unreadable.push_back(std::move(path));
      continue;
    }
    if (st->kind == Kind::Folder) {
      if (!visited.emplace(st->dev, st->ino).second) continue;  // walked already: a loop
      if (int sub = walk_folder(env, path, rules, visited, counts, file); sub != 0 && !is_gone(sub))
        counts.unreadable.push_back(std::move(path));
      continue;
    }
    if (!e.may_be_folder || rules.wanted(e.name)) {
      if (st->size <= rules.max_size) file(std::move(path), *st);
    }
  }
  return listed;
}

}  // namespace glyphbarn_lib::library
