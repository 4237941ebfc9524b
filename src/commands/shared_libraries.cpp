#include "commands/shared_libraries.h"

#include <exception>
#include <filesystem>

#include "autoactivate/auto_activator.h"
#include "commands/watch_first.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/library_scan.h"
#include "library/writer.h"
#include "platform/system_env.h"
#include "team/shared_files.h"
#include "team/shared_publish.h"
#include "team/shared_sync.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace glyphbarn_lib::commands {

namespace fs = std::filesystem;

namespace {

// The source label the library gives the folder row with this id ("folder" for a shared or user
// folder), so adding a managed folder as a shared library does not relabel its faces.
std::string source_label(AppHandle& app, db::Db& db, std::int64_t id) {
  auto paths = app.try_state<Paths>();
  auto folders = db.list_folders(std::nullopt);
  if (paths && folders)
    for (const auto& folder : *folders)
      if (folder.id == id) return library::folder_source_label(*paths, folder);
  return "folder";
}

}  // namespace

CommandResult shared_libraries_command(CommandCall& call) {
  auto folders = call.app().state<db::Db>()->list_folders(db::kFolderShared);
  if (!folders) return std::unexpected(folders.error());
  return db::write_folders_json(*folders);
}

CommandResult add_shared_library_command(CommandCall& call) {
  AppHandle& app = call.app();
  std::error_code ec;
  const fs::path canonical = fs::canonical(call.path("path"), ec);
  if (ec || canonical.empty()) return std::unexpected(std::string("That folder doesn't exist."));
  if (auto layout = team::ensure_shared_layout(canonical); !layout) return std::unexpected(layout.error());

  auto db = app.state<db::Db>();
  const std::string folder = util::path_text(canonical);
  // A known path keeps its row and kind.
  auto id = library::writer_of(app).run([&] { return db->register_folder(folder, db::kFolderShared); });
  if (!id) return std::unexpected(id.error());
  const std::int64_t folder_id = *id;

  // Watched before the first scan and sync, so a teammate's files added meanwhile are seen.
  const bool added_watch = watch_if_new(app, folder_id, folder);
  const std::string source = source_label(app, *db, folder_id);
  // The scan and the sync hold the command's place: a family removed after it was received is
  // neither scanned in nor linked.
  auto work =
      app.runtime().blocking([&app, folder_id, canonical, source, place = library::writer_of(app).held(call.ticket())] {
        library::scan_registered_folder(app, folder_id, canonical, source, place);
        return team::sync_shared_library(*app.state<db::Db>(), library::writer_of(app), canonical, place.id());
      });
  std::expected<team::SyncCounts, std::string> synced;
  try {
    synced = work.get();
  } catch (...) {
    synced = std::unexpected(util::exception_text(std::current_exception()));
  }
  if (!synced) {
    // The folder stays registered and scanned, but is left unwatched as it was.
    if (added_watch) unwatch(app, folder);
    return std::unexpected(synced.error());
  }
  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return json_result(util::json::Json(folder_id));
}

// Staged: runs outside the writer's queue, so a slow shared folder holds no later write.
CommandResult publish_shared_command(CommandCall& call) {
  auto db = call.app().state<db::Db>();
  auto root = team::find_shared_library(*db, call.integer("id"));
  if (!root) return std::unexpected(root.error());
  auto published = team::publish_shared_metadata(*db, call.integer("id"), *root, {}, platform::env_of(call.app()));
  if (!published) return std::unexpected(published.error());
  return json_result(team::publish_result_json(*published));
}

CommandResult copy_to_shared_command(CommandCall& call) {
  // No scan and no notice: the shared folder's watcher sees the new files, rescans, syncs and
  // tells the page.
  auto copied = team::copy_to_shared(*call.app().state<db::Db>(), call.integer("id"), call.texts("families"));
  if (!copied) return std::unexpected(copied.error());
  return json_result(util::json::Json(*copied));
}

}  // namespace glyphbarn_lib::commands
