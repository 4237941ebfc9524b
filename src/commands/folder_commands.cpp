/*
 * Lists, adds and removes folders that are browsed in place. Adding canonicalises the path,
 * refuses folders inside the library or source folders, registers the folder through the writer
 * and starts a watch. It then runs the first scan on the blocking pool in the command's place
 * among the writes. Only after a finished scan are the auto-activation index rebuilt and a change
 * emitted. Removing withdraws registered files in chunks before the rows go, then drops the watch
 * and refreshes the same index.
 */
#include "commands/folder_commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "autoactivate/auto_activator.h"
#include "commands/watch_first.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/activation.h"
#include "library/scan.h"
#include "library/writer.h"
#include "platform/font_manager.h"
#include "platform/system_env.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib::commands {

namespace {

// A path that cannot be resolved, for example a missing one, is compared as given rather than
// failing.
std::string canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p.string() : c.string();
}

bool is_managed_folder(const Paths& paths, const std::string& folder) {
  // Both sides are canonical, so a folder reached through a link into the library still counts as
  // managed.
  if (util::path_within(folder, canonical_or_same(paths.library_dir))) return true;
  for (const auto& [source, dir] : paths.source_dirs)
    if (util::path_within(folder, canonical_or_same(dir.first))) return true;
  return false;
}

}  // namespace

CommandResult folders_command(CommandCall& call) {
  auto folders = call.app().state<db::Db>()->list_folders(db::kFolderUser);
  if (!folders) return std::unexpected(folders.error());
  return db::write_folders_json(*folders);
}

CommandResult add_folder_command(CommandCall& call) {
  AppHandle& app = call.app();
  const std::string folder = canonical_or_same(call.path("path"));
  std::error_code ec;
  // `ec` keeps is_directory from throwing; any error counts as not a folder.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    return std::unexpected(std::string("That folder doesn't exist."));
  if (is_managed_folder(*app.state<Paths>(), folder))
    return std::unexpected(std::string("That folder is already part of the Glyphbarn library."));

  auto db = app.state<db::Db>();
  auto& writer = library::writer_of(app);
  auto id = writer.run([&] { return db->register_folder(folder, db::kFolderUser); });
  if (!id) return std::unexpected(id.error());

  // Watch before the first scan, so files added while a long scan runs are not missed. The
  // watches are registered beside the scan; once they are, the folder is rescanned for what
  // changed meanwhile. Only the add that made the watch may take it back.
  const std::int64_t folder_id = *id;
  const bool added_watch = watch_if_new(app, folder_id, folder);
  auto fm = app.try_state<platform::FontManager>();
  util::Env& env = platform::env_of(app);
  // The scan holds the command's place: a family removed after it was received stays out.
  auto scan = app.runtime().blocking([db, fm, folder_id, folder, &env, &writer, place = writer.held(call.ticket())] {
    library::scan_folder(*db, writer, folder_id, folder, "folder", fm.get(), env, place);
  });
  try {
    // get() rethrows any exception from the scan, and the catch turns it into error text.
    scan.get();
  } catch (...) {
    // The first scan did not finish: the folder stays registered but unwatched, as before.
    if (added_watch) unwatch(app, folder);
    return std::unexpected(util::exception_text(std::current_exception()));
  }
  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return json_result(util::json::Json(folder_id));
}

CommandResult remove_folder_command(CommandCall& call) {
  AppHandle& app = call.app();
  const std::int64_t id = call.integer("id");
  auto db = app.state<db::Db>();
  auto folders = db->list_folders(std::nullopt);
  if (!folders) return std::unexpected(folders.error());
  auto it = std::find_if(folders->begin(), folders->end(), [&](const db::FolderInfo& f) {
    // Only user and shared folders can be removed here; other kinds answer "folder not found" like
    // an unknown id.
    return f.id == id && (f.kind == db::kFolderUser || f.kind == db::kFolderShared);
  });
  if (it == folders->end()) return std::unexpected(std::string("folder not found"));

  auto files = db->folder_file_times(id);
  if (!files) return std::unexpected(files.error());
  if (auto fm = app.try_state<platform::FontManager>()) {
    std::vector<std::string> registered;
    for (const auto& [path, mtime] : *files)
      if (fm->scope_of(path) != platform::kScopeNone) registered.push_back(path);
    // Works in chunks of kActivationChunk: with a chunk of 100 and 250 files, the calls cover
    // 0-99, 100-199 and 200-249.
    for (std::size_t at = 0; at < registered.size(); at += library::kActivationChunk) {
      auto end = std::min(registered.size(), at + library::kActivationChunk);
      library::unregister_font_files(*fm, {registered.begin() + at, registered.begin() + end});
    }
  }
  if (auto deleted = db->delete_folder(id); !deleted) return std::unexpected(deleted.error());
  // `it` still points into the local folders list, so its path stays usable after the row is
  // deleted.
  if (auto watcher = app.try_state<watcher::FolderWatcher>()) watcher->unwatch(it->path);
  autoactivate::rebuild_auto_activation_index(app);
  library::emit_fonts_changed(app);
  return null_result();
}

}  // namespace glyphbarn_lib::commands
