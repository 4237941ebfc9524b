#include "app/setup.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>

#include "app/agent_commands.h"
#include "app/exit_handling.h"
#include "app/library_hooks.h"
#include "app/opened_files.h"
#include "autoactivate/auto_activator.h"
#include "autoactivate/enabled_flag.h"
#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "library/counts.h"
#include "library/family_removal.h"
#include "library/library_scan.h"
#include "library/writer.h"
#include "mcp/server.h"
#include "migrate/migrate.h"
#include "platform/launch_arguments.h"
#include "platform/linux_font_manager.h"
#include "platform/shell/shell.h"
#include "platform/system_env.h"
#include "settings/settings.h"
#include "updater/updater.h"
#include "util/files.h"
#include "util/log.h"
#include "watcher/folder_watcher.h"

namespace glyphbarn_lib {

namespace {

// Creates `dir` and its missing parents with `mode` (an existing folder keeps its own).
platform::SetupResult create_folder(util::Env& env, const std::filesystem::path& dir, mode_t mode = 0777) {
  if (int e = env.create_folders(dir, mode); e != 0)
    return std::unexpected(platform::SetupError(util::os_error_text(e), util::path_text(dir)));
  return {};
}

}  // namespace

platform::SetupResult setup_app(AppHandle& app) {
  // The window waits for this: its time is logged.
  const auto started = std::chrono::steady_clock::now();
  // Folders: data folder (managed library inside it) and cache folder.
  auto data_dir = app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  Paths paths;
  paths.library_dir = *data_dir / "Library";
  auto cache_dir = app_cache_dir();
  if (!cache_dir) return std::unexpected(cache_dir.error());
  paths.cache_dir = *cache_dir;
  // The data folder holds the licence records: only its user may enter it (the XDG convention).
  util::Env& env = platform::env_of(app);
  if (auto r = create_folder(env, *data_dir, 0700); !r) return r;
  if (auto r = create_folder(env, paths.library_dir); !r) return r;
  if (auto r = create_folder(env, paths.cache_dir); !r) return r;

  // The library database with its schema and the squash function.
  // Its errors name the file; it is never removed or replaced here, whatever the error.
  const std::string db_path = util::path_text(*data_dir / "library.db");
  auto db_error = [&](std::string text) { return std::unexpected(platform::SetupError(std::move(text), db_path)); };
  auto database = db::Db::open(*data_dir / "library.db");
  if (!database) return db_error(database.error());
  if (auto r = (*database)->register_squash(); !r) return db_error(r.error());

  // The library's writer, the first shared state: its queue is empty here, so the folder rows
  // below are its first bodies, and work posted to it next (the start-up sweep of the font
  // manager's entries, say) runs before any command's write.
  library::Writer& writer = library::writer_of(app);
  auto register_folder = [&](const std::filesystem::path& folder) {
    return writer.run([&] { return (*database)->register_folder(util::path_text(folder), db::kFolderLibrary); });
  };

  // The managed folder and the three web-source download folders, kind "library".
  auto library_id = register_folder(paths.library_dir);
  if (!library_id) return db_error(library_id.error());
  paths.library_folder_id = *library_id;
  for (const auto& source : kWebSourceFolders) {
    auto folder = *data_dir / source.folder;
    if (auto r = create_folder(env, folder); !r) return r;
    auto id = register_folder(folder);
    if (!id) return db_error(id.error());
    paths.source_dirs.emplace(source.id, std::make_pair(folder, *id));
  }

  // Then the rest of the shared state, in this order: Db, Paths, settings State.
  app.manage<db::Db>(*database);
  app.manage<library::CountsCache>(std::make_shared<library::CountsCache>());
  app.manage<Paths>(std::make_shared<Paths>(std::move(paths)));
  settings::Settings loaded = settings::load_settings(app);
  app.manage<settings::State>(std::make_shared<settings::State>(loaded));

  // A removal stopped between deleting its rows and its files left those files noted: they go
  // before the scan could list them again.
  library::writer_of(app).post([&app] { library::finish_removed_files(app); });

  // The start's scan takes its place in the writer's queue first: its walk of the folders, the
  // longest part of the start, then runs beside the font manager's sweep below instead of after
  // it (its changes still commit in the queue, after the sweep).
  library::StagedTicket start_scan_place = library::writer_of(app).stage();

  // The system font manager (tests register a fake before set-up), to be swept of stale entries
  // and of entries of files the library does not hold active (left by a crash or a failed write
  // between registering and flagging); when the flags cannot be read, only of stale ones. The
  // sweep reads every entry and removes registrations, so it runs in the library writer's queue,
  // off the window's thread: posted here, right after the start's scan took its place, or run by
  // whatever asks the font manager anything in the queue before that body. Outside the queue
  // nothing runs it: a scope asked there before it ran is answered as the sweep would leave it,
  // by looks that change nothing, and a registration or withdrawal (the auto-activation thread's)
  // waits for it.
  if (!app.try_state<platform::FontManager>()) {
    auto held = [db = *database]() -> std::optional<std::unordered_set<std::string>> {
      auto active = db->active_paths();
      if (!active) return std::nullopt;
      return std::unordered_set<std::string>(std::make_move_iterator(active->begin()),
                                             std::make_move_iterator(active->end()));
    };
    auto manager = platform::make_system_font_manager(held, platform::env_of(app));
    app.manage<platform::FontManager>(manager);
    library::writer_of(app).post([manager] { manager->run_pending_sweep(); });
  }

  // A quit whose withdrawal of the active fonts did not finish left it to this start: done before
  // the scan restores activations.
  library::writer_of(app).post([&app] { finish_withdrawal_left_at_quit(app); });

  // The library's change notices reach the auto-activation index, the watcher and the shared
  // libraries.
  connect_library_hooks(app);

  // Folder watcher with its thread "folder-watch".
  try {
    app.manage<watcher::FolderWatcher>(watcher::start_folder_watcher(app));
  } catch (const std::runtime_error& e) {
    return std::unexpected(std::string(e.what()));
  }

  // Auto-activation: the flag the settings write, then the AutoActivator around it with its
  // two threads (request handler, activation events).
  app.manage<autoactivate::EnabledFlag>(std::make_shared<autoactivate::EnabledFlag>(loaded.auto_activate));
  if (auto r = autoactivate::start_auto_activation(app); !r) return std::unexpected(r.error());

  // The library scan: removes what stopped imports left, indexes every folder, restores
  // activations, watches the user folders.
  library::spawn_start_scan(app, std::move(start_scan_place));

  // The one-off migration runs beside the scan.
  if (auto r = migrate::spawn_migration(app); !r) return std::unexpected(r.error());

  // The agent socket: served whatever the setting says (tool calls check it); never fails here.
  connect_agent_commands(app);
  mcp::start_agent_server(app);

  // Launch files: handed over 800 ms from now when any argument names an existing entry.
  open_launch_documents_after_setup(app, platform::launch_arguments());

  // The update loop: its first check 30 s from now.
  updater::spawn_update_loop(app);

  log::get()->info("set-up done in {:.1f} ms: {}",
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                   util::path_text(*data_dir));
  return {};
}

}  // namespace glyphbarn_lib
