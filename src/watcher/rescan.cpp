#include <algorithm>
#include <filesystem>

#include "autoactivate/auto_activator.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/writer.h"
#include "team/shared_sync.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::watcher {

void rescan_watched_folder(AppHandle& app, std::int64_t id, const library::ScanFolderFn& scan,
                           library::StagedTicket place) {
  auto& writer = library::writer_of(app);
  // Families removed from here on are neither scanned in again nor linked again by the sync.
  if (!place) place = writer.stage();
  auto db = app.state<db::Db>();
  auto folders = db->list_folders(std::nullopt);
  if (!folders) return;
  auto it = std::find_if(folders->begin(), folders->end(), [&](const auto& f) { return f.id == id; });
  if (it == folders->end()) return;  // removed meanwhile
  // A folder that is gone (ejected, renamed) would be scanned as empty and lose every row while
  // its files stay registered: leave it as last scanned.
  std::error_code ec;
  if (!std::filesystem::is_directory(it->path, ec)) return;

  auto paths = app.try_state<Paths>();
  std::string source =
      paths ? library::folder_source_label(*paths, *it) : (it->kind == db::kFolderSystem ? "system" : "folder");
  if (scan)
    scan(app, it->id, it->path, source);
  else
    library::scan_registered_folder(app, it->id, it->path, source, place);
  if (it->kind == db::kFolderShared) (void)team::sync_shared_library(*db, writer, it->path, place.id());
  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
}

}  // namespace glyphbarn_lib::watcher
