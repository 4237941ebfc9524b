/*
 * Builds the library's two hooks and registers them as application state. A change of faces
 * rebuilds the auto-activation index. Each scanned folder, when shared, is synced under the scan's
 * writer ticket (a failure is only logged). It is then watched by its canonical path, or by its
 * stored path when that does not resolve.
 */
#include "app/library_hooks.h"

#include <filesystem>
#include <memory>

#include "autoactivate/auto_activator.h"
#include "db/db.h"
#include "library/library_hooks.h"
#include "library/writer.h"
#include "team/shared_sync.h"
#include "util/files.h"
#include "util/log.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib {

void connect_library_hooks(AppHandle& app) {
  auto hooks = std::make_shared<library::LibraryHooks>();
  hooks->faces_changed = [](AppHandle& a) { autoactivate::rebuild_auto_activation_index(a); };
  hooks->folder_scanned = [](AppHandle& a, const db::FolderInfo& folder, std::uint64_t ticket) {
    if (folder.kind == db::kFolderShared) {
      auto db = a.state<db::Db>();
      // The scan's ticket goes with the sync, so its writes commit through the writer in the
      // staged scan's place.
      if (auto synced = team::sync_shared_library(*db, library::writer_of(a), folder.path, ticket); !synced)
        log::get("glyphbarn_lib::sources")->warn("shared library {}: {}", folder.path, synced.error());
    }
    if (auto watcher = a.try_state<watcher::FolderWatcher>()) {
      std::error_code ec;
      auto canonical = std::filesystem::canonical(folder.path, ec);
      watcher->watch(folder.id, ec ? folder.path : util::path_text(canonical));
      // The scan thread (never the window) waits until the folder's changes are followed, so
      // one made after its scan is not missed.
      watcher->wait_registered();
    }
  };
  app.manage(hooks);
}

}  // namespace glyphbarn_lib
