#pragma once
// Watching a folder before its first scan, so files added while a long scan runs are not missed,
// and handing the watch back when the command then fails.
#include <cstdint>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::commands {

// Watches `path` under `id` unless it is watched already. Answers whether this call added the
// watch (only then may the caller take it back); of two calls at once for one folder, one does.
inline bool watch_if_new(AppHandle& app, std::int64_t id, const std::string& path) {
  auto watcher = app.try_state<watcher::FolderWatcher>();
  if (!watcher) return false;
  return watcher->watch_if_new(id, path, true);  // registered beside the scan; rescanned once it is
}

inline void unwatch(AppHandle& app, const std::string& path) {
  if (auto watcher = app.try_state<watcher::FolderWatcher>()) watcher->unwatch(path);
}

}  // namespace glyphbarn_lib::commands
