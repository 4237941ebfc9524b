#include "library/folder_walk.h"

#include <cerrno>
#include <vector>

#include "util/files.h"
#include "util/unicode.h"

namespace glyphbarn_lib::library {

namespace {

using Kind = util::FileStat::Kind;

// Whether an error says the entry is gone (rather than that it could not be read).
bool is_gone(int error) { return error == ENOENT || error == ENOTDIR; }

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
  for (Entry& e : entries) {
    std::string path = prefix + e.name;
    auto st = env.stat(path);  // links followed: a link's kind and size are its target's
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
