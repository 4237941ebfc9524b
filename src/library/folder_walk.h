#pragma once
// The one folder walk under the scan and the import: depth first in listing order, names that
// begin with "." passed over at every depth, links followed (or only those that stay inside the
// walked folder), each folder walked once per set of visited folders (so a link loop ends). Each
// caller brings its own rules for which files it takes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/env.h"

namespace glyphbarn_lib::library {

// Folders already walked, by device and inode.
using VisitedFolders = std::set<std::pair<std::uint64_t, std::uint64_t>>;

struct WalkRules {
  // Whether a file is wanted by its name; only wanted files are looked at (stat) and reported.
  std::function<bool(std::string_view name)> wanted;
  // Names that are not valid UTF-8 are passed over and counted.
  bool skip_invalid_utf8 = false;
  // Files larger than this (a link: its target's size) are passed over.
  std::uint64_t max_size = UINT64_MAX;
  // When set (a real path), a link is followed only when its real path lies within this folder;
  // one that leads out is passed over as if it were not there.
  std::string inside;
};

struct WalkCounts {
  std::size_t invalid_names = 0;  // names passed over for not being UTF-8
  std::string first_invalid;      // the first of them, made valid
  // Entries and folders below the root that are there but could not be looked at or listed (an
  // I/O error, no permission): what they hold is unknown, not gone.
  std::vector<std::string> unreadable;
};

// Walks the folder `folder` (already recorded in `visited`), calling `file` for every wanted file
// below it with its path ("<folder>/<name>", one "/" between) and its metadata. Folders and
// entries below it that cannot be read are passed over. 0, or the errno of listing `folder`.
int walk_folder(util::Env& env, const std::string& folder, const WalkRules& rules, VisitedFolders& visited,
                WalkCounts& counts, const std::function<void(std::string&& path, const util::FileStat&)>& file);

}  // namespace glyphbarn_lib::library
