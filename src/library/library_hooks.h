#pragma once
// What the modules above the library do when the library changes. Set-up connects them (the
// auto-activation index, the folder watcher, shared team libraries), so the library includes
// none of those modules; without hooks registered a change notifies nobody.
#include <cstdint>
#include <functional>

#include "core/app_handle.h"

namespace glyphbarn_lib::db {
struct FolderInfo;
}

namespace glyphbarn_lib::library {

struct LibraryHooks {
  // The library's faces changed (a scan of the managed or browsed folders, an import).
  std::function<void(AppHandle&)> faces_changed;
  // A folder browsed in place or a shared library was scanned by the library scan, which holds
  // the writer's ticket `ticket` (a shared library's sync leaves out what was removed since).
  std::function<void(AppHandle&, const db::FolderInfo&, std::uint64_t ticket)> folder_scanned;
};

void notify_faces_changed(AppHandle& app);
void notify_folder_scanned(AppHandle& app, const db::FolderInfo& folder, std::uint64_t ticket);

}  // namespace glyphbarn_lib::library
