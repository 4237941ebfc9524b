#pragma once
// Watching a folder before its first scan, so files added while a long scan runs are not missed,
// and handing the watch back when the command then fails.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_handle.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::commands {

// Watches `path` under `id` unless it is watched already. Answers whether this call added the
// watch (only then may the caller take it back).
inline bool watch_if_new(AppHandle& app, std::int64_t id, const std::string& path) {
  auto watcher = app.try_state<watcher::FolderWatcher>();
  if (!watcher) return false;
  {
    auto roots = watcher->roots();
    std::lock_guard lock(roots->mutex);
    if (roots->map.contains(path)) return false;
  }
  watcher->watch(id, path, true);  // registered beside the scan; rescanned once it is
  return true;
}

inline void unwatch(AppHandle& app, const std::string& path) {
  if (auto watcher = app.try_state<watcher::FolderWatcher>()) watcher->unwatch(path);
}

}  // namespace glyphbarn_lib::commands
